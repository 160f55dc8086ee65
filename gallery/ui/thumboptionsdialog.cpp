/*
 * Builds a six-tab settings dialog over a TRotationSettings object and keeps each control tied to
 * one settings field. Every bound-control helper creates a widget, writes user edits straight into
 * the referenced field, and queues a loader lambda that copies the field back into the widget.
 * loadControls runs all loaders with loading_ set, so the change handlers ignore the signals that
 * loading itself causes. After each real change, updateEnabledStates asks layoutEnabledStates
 * which groups of widgets apply. FormShow takes a snapshot when the dialog is shown, and reject
 * restores it, so Cancel undoes every edit made while the dialog was open.
 */
#include "gallery/ui/thumboptionsdialog.h"

#include "components/controls.h"
#include "gallery/core/layoutrules.h"
#include "gallery/ui/compliancedialog.h"
#include "gallery/ui/fontlist.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace gallery {
namespace {

using components::button;
using components::q;

// Converts a Qt string to a std::string; the change handlers use it to store text into the
// std::string settings fields.
std::string s(const QString& text) {
    return text.toStdString();
}

// Creates an unnamed caption label owned by parent; these labels are not bound to any setting.
QLabel* label(const char* caption, QWidget* parent) {
    return new QLabel(caption, parent);
}

// Gives the radio button an object name so it can be found by name, as findChild is used elsewhere
// in this dialog.
QRadioButton* radio(const char* name, const char* caption, QWidget* parent) {
    auto* r = new QRadioButton(caption, parent);
    r->setObjectName(name);
    return r;
}

// A row of widgets followed by a stretch.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
    // The layout is returned without a parent, so the caller must add it to another layout, which
    // then takes ownership.
    auto* layout = new QHBoxLayout;
    for (QWidget* w : widgets)
        layout->addWidget(w);
    // The trailing stretch keeps the widgets packed to the left instead of spread across the row.
    layout->addStretch();
    return layout;
}

} // namespace

// Enables or disables every widget listed in the group together; an empty list does nothing.
void TdlgThumbOptions::Group::setEnabled(bool on) const {
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

// Builds all six tabs before FormCreate and loadControls, because both of those use the widgets
// and loaders that the tab builders create.
TdlgThumbOptions::TdlgThumbOptions(TRotationSettings& settings, SiteStore& store, Services services,
                                   QWidget* parent)
    : QDialog(parent), settings_(settings), store_(store), prompts_(services.prompts),
      desktop_(services.desktop), files_(services.files), colours_(services.colours),
      editors_(services.editors), snapshot_(settings) {
    // The object names given to the dialog and its widgets are the names that findChild and other
    // name lookups use.
    setObjectName("dlgThumbOptions");
    setWindowTitle("Settings");

    // The tab order must stay in step with kLayoutTabHelpContexts, because btnHelpClick uses the
    // current tab index as an index into that table.
    PageControl1_ = new QTabWidget(this);
    PageControl1_->setObjectName("PageControl1");
    PageControl1_->addTab(thumbnailsTab(), "Thumbnails");
    PageControl1_->addTab(pageIndexTab(), "Page Index");
    PageControl1_->addTab(pageIndex2Tab(), "Page Index 2");
    PageControl1_->addTab(imageDisplayTab(), "Image Display");
    PageControl1_->addTab(pageTextTab(), "Page Text");
    PageControl1_->addTab(otherTab(), "Other");

    QPushButton* ok = button("btnOK", "OK", this);
    ok->setDefault(true);
    QPushButton* cancel = button("btnCancel", "Cancel", this);
    QPushButton* help = button("btnHelp", "Help", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1_);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &TdlgThumbOptions::btnOKClick);
    // Cancel goes through the reject override, which restores the snapshot before closing.
    connect(cancel, &QPushButton::clicked, this, &TdlgThumbOptions::reject);
    connect(help, &QPushButton::clicked, this, &TdlgThumbOptions::btnHelpClick);

    // FormCreate must run after the tab builders, because they are what assign FontName_ and
    // indexFontName_. loadControls follows so that the font loaders can find the stored face among
    // the listed names.
    FormCreate();
    loadControls();
}

void TdlgThumbOptions::FormCreate() {
    // Filling the lists is no choice of the user's.
    const bool wasLoading = std::exchange(loading_, true);
    // Fills the two editable font combo boxes with the available font names while loading_ is set,
    // so the text changes caused by adding items do not overwrite the stored font settings.
    GetFontNames(FontName_);
    GetFontNames(indexFontName_);
    // Restores the previous loading_ flag instead of clearing it, so a load already in progress
    // stays in effect.
    loading_ = wasLoading;
}

// --- Bound controls ---

QSpinBox* TdlgThumbOptions::spin(const char* name, TSpinValue& value, QWidget* parent) {
    // The handler and loader hold a reference to a field inside settings_. This only works because
    // settings_ stays the same object for the dialog's lifetime; reject assigns into it and never
    // rebinds it.
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    // The spin range comes from the setting's own min and max, so the box cannot produce a value
    // the setting rejects.
    box->setRange(value.min(), value.max());
    // While loading_ is set, setValue calls made by the loader would also fire this signal; the
    // guard stops them from being written back into the setting.
    connect(box, &QSpinBox::valueChanged, this, [this, &value](int v) {
        if (loading_)
            return;
        value.setValue(v);
        changed();
    });
    // Loaders run in the order the controls were created, each time loadControls is called.
    loaders_.push_back([box, &value] { box->setValue(value.value()); });
    return box;
}

QCheckBox* TdlgThumbOptions::check(const char* name, const char* caption, bool& value,
                                   QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    // toggled fires for programmatic setChecked as well, so the same loading_ guard applies here.
    connect(box, &QCheckBox::toggled, this, [this, &value](bool on) {
        if (loading_)
            return;
        value = on;
        changed();
    });
    loaders_.push_back([box, &value] { box->setChecked(value); });
    return box;
}

QComboBox* TdlgThumbOptions::list(const char* name, const auto& entries, TListChoice& choice,
                                  QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    // Item positions follow the order of entries, so the combo box index is the same as the
    // TListChoice index.
    for (std::string_view entry : entries)
        box->addItem(q(entry));
    // setCurrentIndex in the loader emits currentIndexChanged, which the loading_ guard ignores.
    connect(box, &QComboBox::currentIndexChanged, this, [this, &choice](int index) {
        if (loading_)
            return;
        choice.select(index);
        changed();
    });
    loaders_.push_back([box, &choice] { box->setCurrentIndex(choice.index()); });
    return box;
}

QLineEdit* TdlgThumbOptions::edit(const char* name, std::string& value, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    // textChanged fires for every keystroke and for setText, so a Browse button that writes a path
    // into this field also updates the bound setting.
    connect(field, &QLineEdit::textChanged, this, [this, &value](const QString& text) {
        if (loading_)
            return;
        value = s(text);
        changed();
    });
    loaders_.push_back([field, &value] { field->setText(q(value)); });
    return field;
}

QButtonGroup* TdlgThumbOptions::radioGroup(const std::vector<QRadioButton*>& buttons,
                                           TListChoice& choice) {
    auto* group = new QButtonGroup(this);
    // Each button's id is its position in the vector, so id i selects choice index i.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        group->addButton(buttons[i], static_cast<int>(i));
    // idToggled fires for the button being unchecked as well as for the one being checked; only
    // the checked button's id is recorded.
    connect(group, &QButtonGroup::idToggled, this, [this, &choice](int id, bool on) {
        if (loading_ || !on)
            return;
        choice.select(id);
        changed();
    });
    loaders_.push_back([group, &choice] {
        // If the stored index has no matching button (for example a negative or out-of-range
        // index), the code falls through and clears every button.
        if (QAbstractButton* b = group->button(choice.index())) {
            b->setChecked(true);
            return;
        }
        // An exclusive group cannot be left with no button checked, so exclusivity is turned off
        // while the buttons are cleared and turned back on afterwards.
        group->setExclusive(false);
        for (QAbstractButton* b : group->buttons())
            b->setChecked(false);
        group->setExclusive(true);
    });
    return group;
}

TColourList* TdlgThumbOptions::colourList(const char* name, TColourChoice& choice, QWidget* parent,
                                          QLineEdit*& code) {
    // code is an out-parameter: the caller receives a new read-only line edit and must place it in
    // a layout before the next call reuses the same pointer variable.
    code = new QLineEdit(parent);
    code->setObjectName(QString(name) + "Code");
    code->setReadOnly(true);
    // The width is enough for a seven-character colour code such as "#WWWWWW" plus 16 pixels of
    // margin.
    code->setMaximumWidth(code->fontMetrics().horizontalAdvance("#WWWWWW") + 16);
    auto* colours = new TColourList(choice, code, colours_, parent);
    colours->setObjectName(name);
    // There is no loading_ guard at this connection; instead changed() itself does nothing while
    // loading_ is set.
    connect(colours, &TColourList::colourChanged, this, &TdlgThumbOptions::changed);
    loaders_.push_back([colours] { colours->refresh(); });
    return colours;
}

QComboBox* TdlgThumbOptions::fontList(const char* name, std::string& value, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    // The combo box is editable, so a face not in the list, or a comma-separated list of faces,
    // can be typed in. NoInsert keeps typed text out of the item list.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumContentsLength(24);
    // Only the edit text is tracked, so choosing a listed item and typing both store the visible
    // text into the setting.
    connect(box, &QComboBox::editTextChanged, this, [this, &value](const QString& text) {
        if (loading_)
            return;
        value = s(text);
        changed();
    });
    loaders_.push_back([box, &value] {
        // A listed face is chosen; anything else (a typed list, or none) is only shown.
        box->setCurrentIndex(value.empty() ? -1 : box->findText(q(value)));
        // setEditText runs after the index is set, so the stored text is shown even when no item
        // matches it.
        box->setEditText(q(value));
    });
    return box;
}

QPushButton* TdlgThumbOptions::browse(const char* name, const char* caption, QLineEdit* field,
                                      LayoutFile kind, QWidget* parent) {
    QPushButton* b = button(name, caption, parent);
    // The lambda captures field, so the chosen file goes into the paired line edit. That field's
    // own handler then stores it in the setting.
    connect(b, &QPushButton::clicked, this, [this, field, kind] {
        // The dialog starts from the path already in the field; an empty field with any kind other
        // than ImageTemplate starts in the data directory's navgraph folder.
        std::string start = s(field->text());
        // A button not chosen yet is looked for among the shipped ones first.
        if (start.empty() && kind != LayoutFile::ImageTemplate)
            start = store_.DataDirectory() + "navgraph/";
        // If the file dialog is cancelled, chooseFile returns an empty optional and the field is
        // left unchanged.
        if (const auto file = files_.chooseFile(this, kind, start))
            field->setText(q(*file));
    });
    return b;
}

void TdlgThumbOptions::boolRadios(QRadioButton* first, QRadioButton* second, bool& value,
                                  bool firstMeans) {
    // The group makes the two buttons exclusive, so a change to either one also toggles first.
    auto* group = new QButtonGroup(this);
    group->addButton(first);
    group->addButton(second);
    // Only first is connected: checking second unchecks first, which fires this with on false. For
    // example, with firstMeans false, checking the custom-font button gives on false, and false ==
    // false stores true.
    connect(first, &QRadioButton::toggled, this, [this, &value, firstMeans](bool on) {
        if (loading_)
            return;
        value = on == firstMeans;
        changed();
    });
    loaders_.push_back([first, second, &value, firstMeans] {
        (value == firstMeans ? first : second)->setChecked(true);
    });
}

// --- Tabs ---

QWidget* TdlgThumbOptions::thumbnailsTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabThumbnails");
    // m is a reference to settings_, so the fields bound below belong to the object the dialog
    // edits and the snapshot restores.
    TRotationSettings& m = settings_;

    auto* size = new QGroupBox("Thumbnail Size", tab);
    QSpinBox* w = spin("SpnThumbW", m.Thumb_Width, size);
    QSpinBox* h = spin("SpnThumbH", m.Thumb_Height, size);
    // Width and height step by 10 per arrow click; typing in the box still accepts any value
    // within the range.
    w->setSingleStep(10);
    h->setSingleStep(10);
    auto* sizeLayout = new QGridLayout(size);
    sizeLayout->addWidget(label("  Width:", size), 0, 0);
    sizeLayout->addWidget(w, 0, 1);
    sizeLayout->addWidget(label("Height:", size), 1, 0);
    sizeLayout->addWidget(h, 1, 1);
    sizeLayout->setColumnStretch(2, 1);

    auto* count = new QGroupBox("Thumbnails per page", tab);
    auto* countLayout = new QGridLayout(count);
    countLayout->addWidget(label("Horizontal:", count), 0, 0);
    countLayout->addWidget(spin("spnHorzCOunt", m.Horizontal_Thumb_Count, count), 0, 1);
    countLayout->addWidget(label("Vertical:", count), 1, 0);
    countLayout->addWidget(spin("spnVertCOunt", m.Vertical_Thumb_Count, count), 1, 1);
    countLayout->setColumnStretch(2, 1);

    auto* table = new QGridLayout;
    QSpinBox* quality = spin("spnJPEGQuality", m.Thumb_JPEG_Quality, tab);
    quality->setSuffix(" %");
    table->addWidget(label("Thumbnail JPEG Quality Setting:", tab), 0, 0);
    table->addWidget(quality, 0, 1);
    table->addWidget(label("Thumbnail border width (Pixels):", tab), 1, 0);
    table->addWidget(spin("spnImageborder", m.Thumb_Border, tab), 1, 1);
    table->addWidget(label("Cell Spacing:", tab), 2, 0);
    table->addWidget(spin("spnCellSpacing", m.Cell_Spacing, tab), 2, 1);
    table->addWidget(label("Cell Padding:", tab), 3, 0);
    table->addWidget(spin("spnCellPadding", m.Cell_Padding, tab), 3, 1);
    table->setColumnStretch(2, 1);

    auto* names = new QGroupBox("File Name Display", tab);
    names->setObjectName("rgpFileNameDisplay");
    auto* namesLayout = new QVBoxLayout(names);
    std::vector<QRadioButton*> nameButtons;
    // Creates one radio button per display entry, in entry order, so the button positions line up
    // with the choice indexes that radioGroup expects.
    for (std::size_t i = 0; i < kFilenameDisplayEntries.size(); ++i) {
        auto* r = new QRadioButton(q(kFilenameDisplayEntries[i]), names);
        r->setObjectName(QString("rgpFileNameDisplay%1").arg(i));
        namesLayout->addWidget(r);
        nameButtons.push_back(r);
    }
    // The returned group is owned by the dialog through its parent, so the pointer is not kept.
    radioGroup(nameButtons, m.Filename_Display);

    auto* sizes = new QHBoxLayout;
    sizes->addWidget(size);
    sizes->addWidget(count);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(sizes);
    layout->addLayout(table);
    layout->addWidget(names);
    layout->addWidget(check("chkThumbnailPageHeading",
                            "Display Heading of current thumbnail page position",
                            m.Page_Position_Heading, tab));
    layout->addStretch();
    return tab;
}

QWidget* TdlgThumbOptions::pageIndexTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabPageIndex");
    TRotationSettings& m = settings_;

    auto* layoutGroup = new QGroupBox("Index Layout", tab);
    layoutGroup->setObjectName("rgpIndexLayout");
    auto* layoutLayout = new QVBoxLayout(layoutGroup);
    std::vector<QRadioButton*> layoutButtons;
    for (std::size_t i = 0; i < kIndexLayoutEntries.size(); ++i) {
        auto* r = new QRadioButton(q(kIndexLayoutEntries[i]), layoutGroup);
        r->setObjectName(QString("rgpIndexLayout%1").arg(i));
        layoutLayout->addWidget(r);
        layoutButtons.push_back(r);
    }
    radioGroup(layoutButtons, m.IndexLayout);

    QLineEdit* prefix = edit("edtpagenumberprefix", m.Page_Number_Prefix, tab);

    auto* images = new QGroupBox("Page Index Images", tab);
    QCheckBox* use =
        check("chkImageButtons", "Use image buttons for page index", m.UseImageButtons, images);
    auto* selectedLabel = label("Style Image for currently displayed page button:", images);
    QLineEdit* selected = edit("edtSelectedImageButton", m.Selected_Page_Index_File, images);
    QPushButton* selectedBrowse =
        browse("btnBrowseSelectedImageButton", "Browse", selected, LayoutFile::IndexButton, images);
    auto* otherLabel = label("Style Image for other buttons:", images);
    QLineEdit* other = edit("edtotherImageButton", m.Other_Page_Index_File, images);
    QPushButton* otherBrowse =
        browse("btnBrowseOtherImageButton", "Browse", other, LayoutFile::IndexButton, images);
    auto* imagesLayout = new QGridLayout(images);
    imagesLayout->addWidget(use, 0, 0, 1, 2);
    imagesLayout->addWidget(selectedLabel, 1, 0, 1, 2);
    imagesLayout->addWidget(selected, 2, 0);
    imagesLayout->addWidget(selectedBrowse, 2, 1);
    imagesLayout->addWidget(otherLabel, 3, 0, 1, 2);
    imagesLayout->addWidget(other, 4, 0);
    imagesLayout->addWidget(otherBrowse, 4, 1);
    // Assigning here replaces the whole list. pageIndex2Tab later appends more widgets to this
    // group, so pageIndexTab must run first.
    pageIndexButtons_.widgets = {selectedLabel, selected, selectedBrowse,
                                 otherLabel,    other,    otherBrowse};

    // This checkbox is added to imagePage_, so it is enabled and disabled together with the image
    // display page controls.
    QCheckBox* inImagePages = check("chkIndexInImagePages", "Insert indexes in image display pages",
                                    m.IndexInImagePages, tab);
    // imagePage_ is started here and extended by imageDisplayTab, so the two tabs must be built in
    // this order.
    imagePage_.widgets.push_back(inImagePages);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(layoutGroup);
    layout->addLayout(row({label("Text that precedes the page number:", tab), prefix}));
    layout->addWidget(images);
    layout->addWidget(check("chkIndexInThumbPages", "Insert indexes in Thumbnail pages",
                            m.IndexInThumbPages, tab));
    layout->addWidget(inImagePages);
    layout->addStretch();
    return tab;
}

QWidget* TdlgThumbOptions::pageIndex2Tab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabPageIndex2");
    TRotationSettings& m = settings_;

    // code is reused for three colour lists; each colourList call overwrites it, so it is placed
    // in the grid right after each call.
    QLineEdit* code = nullptr;
    auto* colours = new QGridLayout;
    colours->addWidget(label("Colour for Index text of currently displayed page:", tab), 0, 0);
    // colourList assigns code while evaluating this argument, which is why code can be added on
    // the next line.
    colours->addWidget(colourList("cmbIndexTextColour", m.Displayed_Page_Text_Colour, tab, code), 0,
                       1);
    colours->addWidget(code, 0, 2);
    auto* otherLabel =
        label("Colour for Index text of other pages (only used with Page Index Images):", tab);
    TColourList* other = colourList("cmbNonCurrentIndexText", m.Other_Page_Text_Colour, tab, code);
    colours->addWidget(otherLabel, 1, 0);
    colours->addWidget(other, 1, 1);
    colours->addWidget(code, 1, 2);
    // The colour for other pages, its label and its code field join the page-index-button group
    // built on the Page Index tab.
    pageIndexButtons_.widgets.insert(pageIndexButtons_.widgets.end(), {otherLabel, other, code});
    colours->setColumnStretch(3, 1);

    auto* font = new QGroupBox("Index Font", tab);
    QRadioButton* byDefault = radio("rdbindexfontdefault", "Use the default Font", font);
    QRadioButton* custom = radio("rdbindexfontcustom", "Use a custom font:", font);
    // firstMeans is false: the default-font button stands for IndexFontCustom being false.
    boolRadios(byDefault, custom, m.IndexFontCustom, false);
    // indexFontName_ is kept as a member so FormCreate can fill it with font names once every tab
    // has been built.
    indexFontName_ = fontList("indexFontName", m.IndexFontName, font);
    indexFont_.widgets = {indexFontName_};
    auto* htmlSizeLabel = label("HTML Text Size:", font);
    QComboBox* htmlSize = list("cmbindexFontsize", kFontSizeEntries, m.IndexFontSize, font);
    indexHtmlTextSize_.widgets = {htmlSizeLabel, htmlSize};
    auto* buttonSizeLabel = label("Button Text Size:", font);
    QSpinBox* buttonSize = spin("SpnindexImageFontsize", m.Index_Image_Font_Size, font);
    // The button text size applies only when image buttons are used, so it joins the same group as
    // the image file fields.
    pageIndexButtons_.widgets.insert(pageIndexButtons_.widgets.end(),
                                     {buttonSizeLabel, buttonSize});
    auto* fontLayout = new QGridLayout(font);
    fontLayout->addWidget(byDefault, 0, 0, 1, 3);
    fontLayout->addWidget(custom, 1, 0);
    fontLayout->addWidget(indexFontName_, 1, 1, 1, 2);
    fontLayout->addLayout(row({check("chkindexBold", "Bold", m.Index_Font_Bold, font),
                               check("chkindexitalics", "Italics", m.Index_Font_Italics, font)}),
                          2, 0, 1, 3);
    fontLayout->addWidget(htmlSizeLabel, 3, 0);
    fontLayout->addWidget(htmlSize, 3, 1);
    fontLayout->addWidget(buttonSizeLabel, 4, 0);
    fontLayout->addWidget(buttonSize, 4, 1);
    fontLayout->setColumnStretch(2, 1);

    auto* enclosure = new QGroupBox("Link Enclosure", tab);
    QComboBox* enclosureList =
        list("cmbLinkEnclosure", kLinkEnclosureEntries, m.Link_Enclosure, enclosure);
    auto* colourLabel = label("Link Enclosure colour:", enclosure);
    // code now points to the field created for the link enclosure colour. It is stored in
    // linkEnclosureColour_ so it is enabled and disabled with its combo box.
    TColourList* colour = colourList("cmbLinkEncColour", m.Link_Enclosure_Colour, enclosure, code);
    linkEnclosureColour_.widgets = {colourLabel, colour, code};
    auto* enclosureLayout = new QGridLayout(enclosure);
    enclosureLayout->addWidget(label("Enclose index links with:", enclosure), 0, 0);
    enclosureLayout->addWidget(enclosureList, 0, 1);
    enclosureLayout->addWidget(colourLabel, 1, 0);
    enclosureLayout->addWidget(colour, 1, 1);
    enclosureLayout->addWidget(code, 1, 2);
    enclosureLayout->setColumnStretch(3, 1);

    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(colours);
    layout->addWidget(font);
    layout->addWidget(enclosure);
    layout->addStretch();
    return tab;
}

QWidget* TdlgThumbOptions::imageDisplayTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabImageDisplay");
    TRotationSettings& m = settings_;

    QRadioButton* asImage =
        radio("rdbDisplayasimage", "Only the image is displayed in the browser", tab);
    QRadioButton* asPage =
        radio("rdbHTMLImageWindow",
              "An HTML Image page is displayed built on the following settings:", tab);
    // firstMeans is true here: the image-only button stands for DisplayAsImage being true.
    boolRadios(asImage, asPage, m.DisplayAsImage, true);

    auto* page = new QGroupBox("Image Page", tab);
    auto* templateLabel = label("Please choose an HTML Template page:", page);
    // The template combo box is bound by hand instead of through fontList. Its items come from the
    // stored recent template list, and an edit must also reset the compliance test flag.
    cmbimagestyle_ = new QComboBox(page);
    cmbimagestyle_->setObjectName("cmbimagestyle");
    cmbimagestyle_->setEditable(true);
    cmbimagestyle_->setInsertPolicy(QComboBox::NoInsert);
    cmbimagestyle_->setMinimumContentsLength(40);
    // Any change to the template text clears templateTested_, so the enable rules must see a new
    // test before they treat the template as checked.
    connect(cmbimagestyle_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (loading_)
            return;
        settings_.Image_Style_File = s(text);
        templateTested_ = false;
        changed();
    });
    // When editing of the template text finishes, the text is added to the recent template list.
    connect(cmbimagestyle_->lineEdit(), &QLineEdit::editingFinished, this,
            &TdlgThumbOptions::cmbimagestyleExit);
    QPushButton* browseTemplate = button("btnBrowseImageStyle", "Browse..", page);
    QPushButton* test = button("btnTestCompliance", "Test Compliance", page);
    QPushButton* view = button("btnViewPage", "View Page", page);
    connect(browseTemplate, &QPushButton::clicked, this,
            &TdlgThumbOptions::btnBrowseImageStyleClick);
    connect(test, &QPushButton::clicked, this, &TdlgThumbOptions::btnTestComplianceClick);
    connect(view, &QPushButton::clicked, this, &TdlgThumbOptions::btnViewPageClick);
    // The Test and View buttons are in their own groups, so each is enabled by its own rule.
    testCompliance_.widgets = {test};
    viewPage_.widgets = {view};

    QCheckBox* heading =
        check("chkImageHeading", "Show Image filename as heading", m.Image_Heading, page);
    auto* headerLabel = label("Header:", page);
    QComboBox* header = list("cmbimageHeader", kImageHeaderModeEntries, m.ImageHeaderMode, page);
    QPushButton* editHeader = button("btnEditHeader", "Edit Header", page);
    connect(editHeader, &QPushButton::clicked, this, &TdlgThumbOptions::btnEditHeaderClick);
    auto* footerLabel = label("Footer:", page);
    QComboBox* footer = list("cmbimageFooter", kImageFooterModeEntries, m.ImageFooterMode, page);
    QPushButton* editFooter = button("btnEditFooter", "Edit Footer", page);
    connect(editFooter, &QPushButton::clicked, this, &TdlgThumbOptions::btnEditFooterClick);
    editHeader_.widgets = {editHeader};
    editFooter_.widgets = {editFooter};

    QCheckBox* same = check("chkUseSameNavGraphics",
                            "Use the same Next/Previous graphics as Thumbnail Index page",
                            m.Image_UseSameNavGraphics, page);
    sameNavGraphics_.widgets = {same};
    QCheckBox* links =
        check("chkimagenavigationbar", "Show navigation links at bottom of image display page",
              m.ImageNavigationBar, page);
    // These widgets join imagePage_, which already holds the index-in-image-pages checkbox from
    // the Page Index tab.
    imagePage_.widgets.insert(imagePage_.widgets.end(),
                              {templateLabel, cmbimagestyle_, browseTemplate, heading, headerLabel,
                               header, footerLabel, footer, links});

    auto* pageLayout = new QGridLayout(page);
    // The grid has four columns, and column 1 takes the spare width, so the combo boxes and lists
    // stretch while labels and buttons keep their size.
    pageLayout->addWidget(templateLabel, 0, 0, 1, 4);
    pageLayout->addWidget(cmbimagestyle_, 1, 0, 1, 3);
    pageLayout->addWidget(browseTemplate, 1, 3);
    pageLayout->addLayout(row({test, view}), 2, 0, 1, 4);
    pageLayout->addWidget(heading, 3, 0, 1, 4);
    pageLayout->addWidget(headerLabel, 4, 0);
    pageLayout->addWidget(header, 4, 1);
    pageLayout->addWidget(editHeader, 4, 2);
    pageLayout->addWidget(footerLabel, 5, 0);
    pageLayout->addWidget(footer, 5, 1);
    pageLayout->addWidget(editFooter, 5, 2);
    pageLayout->addWidget(same, 6, 0, 1, 4);
    pageLayout->addWidget(links, 7, 0, 1, 4);
    pageLayout->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(asImage);
    layout->addWidget(asPage);
    layout->addWidget(page);
    layout->addStretch();
    return tab;
}

QWidget* TdlgThumbOptions::pageTextTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabPageText");
    TRotationSettings& m = settings_;

    auto* font = new QGroupBox("Page Font", tab);
    QRadioButton* byDefault = radio("rdbfontdefault", "Use the default Font", font);
    QRadioButton* custom = radio("rdbfontcustom", "Use a custom font:", font);
    // As on the index tab, the default-font button stands for DefaultFontCustom being false.
    boolRadios(byDefault, custom, m.DefaultFontCustom, false);
    FontName_ = fontList("FontName", m.DefaultFontName, font);
    auto* alternatives = label(
        "(You can specify alternative fonts by separating them with commas, e.g. Arial, Helvetica)",
        font);
    alternatives->setWordWrap(true);
    // The hint label is in the page font group, so it is enabled and disabled with the font name
    // field.
    pageFont_.widgets = {FontName_, alternatives};
    auto* fontLayout = new QGridLayout(font);
    fontLayout->addWidget(byDefault, 0, 0, 1, 3);
    fontLayout->addWidget(custom, 1, 0);
    fontLayout->addWidget(FontName_, 1, 1, 1, 2);
    fontLayout->addWidget(alternatives, 2, 1, 1, 2);
    fontLayout->addLayout(row({check("chkBold", "Bold", m.Default_Font_Bold, font),
                               check("chkitalics", "Italics", m.Default_Font_Italics, font)}),
                          3, 0, 1, 3);
    fontLayout->addWidget(label("Size:", font), 4, 0);
    fontLayout->addWidget(list("cmbFontsize", kFontSizeEntries, m.DefaultFontSize, font), 4, 1);
    fontLayout->setColumnStretch(2, 1);

    auto* heading = new QGroupBox("Page Position Heading", tab);
    // The code field comes back from colourList and is placed in the grid next to its combo box.
    QLineEdit* code = nullptr;
    auto* headingLayout = new QGridLayout(heading);
    headingLayout->addWidget(label("Size:", heading), 0, 0);
    headingLayout->addWidget(
        list("Cmbheadingsize", kHeadingSizeEntries, m.Page_Position_Heading_Size, heading), 0, 1);
    headingLayout->addWidget(label("Heading Text Colour:", heading), 1, 0);
    headingLayout->addWidget(colourList("cmbHeadingColour", m.Heading_Colour, heading, code), 1, 1);
    headingLayout->addWidget(code, 1, 2);
    headingLayout->setColumnStretch(3, 1);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(font);
    layout->addWidget(heading);
    layout->addWidget(
        check("chkAddQuillonLink", "Add link to Quillon Software home page", m.QuillonLink, tab));
    layout->addStretch();
    return tab;
}

QWidget* TdlgThumbOptions::otherTab() {
    auto* tab = new QWidget;
    tab->setObjectName("tabOther");
    TRotationSettings& m = settings_;

    auto* buttons = new QGroupBox("Navigation Images", tab);
    // This checkbox is built by hand rather than through check(), because its handler calls
    // setUseCustomButtons, which may change other fields, and then re-syncs another checkbox.
    auto* use = new QCheckBox("Use image buttons for previous/next page links", buttons);
    use->setObjectName("Chkusecustombuttons");
    connect(use, &QCheckBox::toggled, this, &TdlgThumbOptions::Chkusecustombuttonsclick);
    // The loader only sets the checked state; its toggled signal is ignored while loading_ is set.
    loaders_.push_back([use, &m] { use->setChecked(m.UseCustomButtons); });

    auto* previousLabel = label("Previous page image file:", buttons);
    QLineEdit* previous = edit("edtpreviousfile", m.Previous_Page_File, buttons);
    QPushButton* previousBrowse =
        browse("btnBrowsePrevious", "Browse", previous, LayoutFile::NavigationButton, buttons);
    auto* nextLabel = label("Next page image file:", buttons);
    QLineEdit* next = edit("edtnextfile", m.Next_Page_File, buttons);
    QPushButton* nextBrowse =
        browse("btnBrowseNext", "Browse", next, LayoutFile::NavigationButton, buttons);
    auto* explanation = label("For your image pages you can also specify an image for your "
                              "'Return to Index' link (optional):",
                              buttons);
    explanation->setObjectName("lblIndexExplanation");
    explanation->setWordWrap(true);
    auto* indexLabel = label("Return to Index image:", buttons);
    QLineEdit* index = edit("edtindexfile", m.Return_To_Index_File, buttons);
    QPushButton* indexBrowse =
        browse("btnBrowseIndex", "Browse", index, LayoutFile::NavigationButton, buttons);
    // Previous/next fields and the return-to-index fields are separate groups, so each can be
    // enabled by its own rule.
    previousNext_.widgets = {previousLabel, previous, previousBrowse, nextLabel, next, nextBrowse};
    returnToIndex_.widgets = {explanation, indexLabel, index, indexBrowse};

    auto* grid = new QGridLayout(buttons);
    grid->addWidget(use, 0, 0, 1, 3);
    grid->addWidget(previousLabel, 1, 0);
    grid->addWidget(previous, 1, 1);
    grid->addWidget(previousBrowse, 1, 2);
    grid->addWidget(nextLabel, 2, 0);
    grid->addWidget(next, 2, 1);
    grid->addWidget(nextBrowse, 2, 2);
    grid->addWidget(explanation, 3, 0, 1, 3);
    grid->addWidget(indexLabel, 4, 0);
    grid->addWidget(index, 4, 1);
    grid->addWidget(indexBrowse, 4, 2);
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(buttons);
    layout->addWidget(label("How should images be displayed:", tab));
    layout->addLayout(row(
        {list("cmbImageDisplayMethod", kImageDisplayMethodEntries, m.Image_Display_Method, tab)}));
    layout->addStretch();
    return tab;
}

// --- Behaviour ---

void TdlgThumbOptions::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Only a show requested by the program refreshes the snapshot and the controls.
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TdlgThumbOptions::FormShow() {
    // The snapshot is taken before defaults are applied, so Cancel also undoes any default values
    // that FormShow fills in.
    snapshot_ = settings_;
    templateTested_ = false;
    gallery::SetDefaultValues(settings_);
    // When there is no recent template list yet, it is seeded from the general recent styles list.
    if (store_.recentImageStyles().empty())
        store_.recentImageStyles() = store_.recentStyles();
    setDefaultNavigationFiles(settings_, store_.DataDirectory());
    loadControls();
}

// Applies the default values to the current settings and shows them at once; the snapshot is not
// touched, so Cancel still restores the values from before the dialog was shown.
void TdlgThumbOptions::SetDefaultValues() {
    gallery::SetDefaultValues(settings_);
    loadControls();
}

void TdlgThumbOptions::loadControls() {
    // Sets loading_ directly rather than saving and restoring it, so calling this while a load is
    // already running would clear the flag early.
    loading_ = true;
    for (const auto& load : loaders_)
        load();
    // The template list is refreshed after the loaders because it is not managed by a loader.
    refreshTemplateList();
    loading_ = false;
    // The enable rules are applied explicitly, because changed() does nothing while loading_ is
    // set.
    updateEnabledStates();
}

void TdlgThumbOptions::refreshTemplateList() {
    const bool wasLoading = std::exchange(loading_, true);
    // clear() empties the edit text and fires editTextChanged. Without the loading_ guard, that
    // would wipe Image_Style_File before setEditText restores it.
    cmbimagestyle_->clear();
    for (const std::string& file : store_.recentImageStyles())
        cmbimagestyle_->addItem(q(file));
    cmbimagestyle_->setEditText(q(settings_.Image_Style_File));
    loading_ = wasLoading;
}

void TdlgThumbOptions::changed() {
    // During loading the enable rules are applied once, at the end of loadControls, instead of
    // after every single control.
    if (!loading_)
        updateEnabledStates();
}

void TdlgThumbOptions::updateEnabledStates() {
    // The rules depend on both the current settings and whether the template has been tested since
    // its text last changed.
    const TLayoutEnabled e = layoutEnabledStates(settings_, templateTested_);
    linkEnclosureColour_.setEnabled(e.LinkEnclosureColour);
    imagePage_.setEnabled(e.ImagePageControls);
    editHeader_.setEnabled(e.EditImageHeader);
    editFooter_.setEnabled(e.EditImageFooter);
    sameNavGraphics_.setEnabled(e.UseSameNavGraphics);
    previousNext_.setEnabled(e.PreviousNextFiles);
    returnToIndex_.setEnabled(e.ReturnToIndexFile);
    pageIndexButtons_.setEnabled(e.PageIndexButtons);
    indexHtmlTextSize_.setEnabled(e.IndexHtmlTextSize);
    pageFont_.setEnabled(e.PageFontName);
    indexFont_.setEnabled(e.IndexFontName);
    testCompliance_.setEnabled(e.TestCompliance);
    viewPage_.setEnabled(e.ViewPage);
}

void TdlgThumbOptions::Chkusecustombuttonsclick() {
    if (loading_)
        return;
    // The checkbox is found by the object name set in otherTab.
    auto* use = findChild<QCheckBox*>("Chkusecustombuttons");
    setUseCustomButtons(settings_, use->isChecked());
    // loading_ is set around setChecked so the same-graphics checkbox does not write its value
    // back through its own handler.
    loading_ = true;
    // setUseCustomButtons can change Image_UseSameNavGraphics, so that checkbox is updated to
    // match the new value.
    findChild<QCheckBox*>("chkUseSameNavGraphics")->setChecked(settings_.Image_UseSameNavGraphics);
    loading_ = false;
    changed();
}

void TdlgThumbOptions::cmbimagestyleExit() {
    // Adds the current template text to the recent list and then rebuilds the combo box items from
    // that list.
    addtexttocombolist(store_.recentImageStyles(), settings_.Image_Style_File);
    refreshTemplateList();
}

void TdlgThumbOptions::btnBrowseImageStyleClick() {
    // The file dialog starts from the current template path.
    const auto file =
        files_.chooseFile(this, LayoutFile::ImageTemplate, settings_.Image_Style_File);
    if (!file)
        return;
    TdlgStyle style(
        prompts_, [this](int context) { desktop_.showHelp(context); }, this);
    // The chosen file is tested before it is used; only if the user accepts the compliance dialog
    // does the file become the template text.
    style.TestCompliancy(*file, false, flags_);
    if (style.exec() == QDialog::Accepted)
        cmbimagestyle_->setEditText(q(*file));
}

void TdlgThumbOptions::btnTestComplianceClick() {
    // With no template set, there is nothing to test and the enable states are left unchanged.
    if (settings_.Image_Style_File.empty())
        return;
    TdlgStyle style(
        prompts_, [this](int context) { desktop_.showHelp(context); }, this);
    style.TestCompliancy(settings_.Image_Style_File, false, flags_);
    style.exec();
    // templateTested_ is set whatever the dialog returns, and the enable states are then
    // recomputed.
    templateTested_ = true;
    updateEnabledStates();
}

void TdlgThumbOptions::btnViewPageClick() {
    if (!settings_.Image_Style_File.empty())
        desktop_.openPage(settings_.Image_Style_File, prompts_);
}

void TdlgThumbOptions::editHeaderFooter(bool isHeader) {
    // The header/footer mode decides which editor opens: one HTML text shared by all pages, or a
    // per-image file list. Any other mode opens nothing.
    const TListChoice& mode = isHeader ? settings_.ImageHeaderMode : settings_.ImageFooterMode;
    std::string& html = isHeader ? settings_.Image_Header_HTML : settings_.Image_Footer_HTML;
    std::string& file = isHeader ? settings_.Image_Header_File : settings_.Image_Footer_File;
    if (mode.index() == ihmSameOnAll) {
        // The editor returns an empty optional when cancelled, which leaves the stored HTML
        // unchanged.
        if (const auto edited = editors_.editHeaderFooter(this, isHeader, html))
            html = *edited;
    } else if (mode.index() == ihmDifferentEach) {
        if (const auto edited = editors_.editHeaderFooterList(this, isHeader, file))
            file = *edited;
    }
}

void TdlgThumbOptions::btnEditHeaderClick() {
    editHeaderFooter(true);
}

void TdlgThumbOptions::btnEditFooterClick() {
    editHeaderFooter(false);
}

void TdlgThumbOptions::btnOKClick() {
    // checkLayoutSettings returns a problem when the settings fail its checks. The message is
    // shown, and the dialog stays open so the user can correct the setting.
    if (const auto problem = checkLayoutSettings(settings_)) {
        prompts_.message(problem->Kind, problem->Text);
        return;
    }
    accept();
}

// Overrides QDialog::reject, so Escape and Cancel both restore the snapshot into the same settings
// object.
void TdlgThumbOptions::reject() {
    settings_ = snapshot_;
    // The controls are reloaded so they show the restored values if the dialog is shown again.
    loadControls();
    QDialog::reject();
}

void TdlgThumbOptions::btnHelpClick() {
    // The tab index is clamped to the help table: -1 (no current tab) maps to 0, and with a table
    // of N entries any index of N or more maps to N-1.
    const int tab = std::clamp(PageControl1_->currentIndex(), 0,
                               static_cast<int>(std::size(kLayoutTabHelpContexts)) - 1);
    desktop_.showHelp(kLayoutTabHelpContexts[tab]);
}

} // namespace gallery
