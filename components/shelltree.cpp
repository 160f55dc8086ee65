/*
 * Shows the shell namespace as a lazily filled QTreeWidget of TShellNode items, each holding a
 * shell::Item. rebuild creates the root; nodeExpanded, FindNode and the watchers all call
 * RefreshNode, which runs fill to list children with shell::children, reuse the nodes whose kind
 * and path survive, pass each item through adopt (text, icon, flags, expand arrow) and start a
 * folder watcher. Watcher signals come back through watcherChanged, and mount-table changes
 * through RefreshMounts. Option setters either rebuild the whole tree, refresh it keeping nodes,
 * or only resort the existing nodes. In-place edits go through commitData and closeEditor to
 * Rename, which repoints every path below the renamed node and resorts its siblings.
 */
#include "components/shelltree.h"

#include "components/shellmenu.h"
#include "platform/discmonitor.h"
#include "platform/fileops.h"

#include <QContextMenuEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSocketNotifier>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace components {
namespace {

// path lies strictly below folder.
bool below(const std::string& path, const std::string& folder) {
    // Every absolute path except "/" itself lies below the root; the general test below would look
    // for a second '/' after the prefix. For example, "/usr" is size 4 and starts with '/', so it
    // is below.
    if (folder == "/")
        return path.size() > 1 && path[0] == '/';
    // The character after the prefix must be '/': "/home/me" is below "/home", but "/homework" is
    // not.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// How well node leads to path: the length of its path when path is it or lies below it;
// Computer leads through its mount points. -1 when it does not lead there.
int cover(const TShellNode* node, const std::string& path) {
    const shell::Item& item = node->Item();
    // The longest matching mount point wins, so "/media/usb/a" with mounts "/" and "/media/usb"
    // scores 10, not 1. The mount table is read again on every call.
    if (item.kind == shell::Kind::Computer) {
        int best = -1;
        for (const std::string& mount : shell::mountPoints())
            if (path == mount || below(path, mount))
                best = std::max(best, int(mount.size()));
        return best;
    }
    // A file cannot be descended into, and any other item without a path has nothing to match.
    if (item.kind == shell::Kind::File || item.path.empty())
        return -1;
    // The score is the path length, so FindNode prefers the deepest sibling: for "/home/me/x",
    // "/home/me" scores 8 and beats "/" at 1.
    return path == item.path || below(path, item.path) ? int(item.path.size()) : -1;
}

// A node's identity across refreshes is the kind number followed by the path, so items of
// different kinds with the same path never share a key. For example, Folder "/tmp" gives "2/tmp".
std::string key(const shell::Item& item) {
    return std::to_string(int(item.kind)) + item.path;
}

// The direct cast holds because TPidls and SpecialFolder list their places in the same order up to
// Templates; PIDL_USERDEFINED, which has no counterpart, maps to Desktop.
shell::SpecialFolder specialFolderOf(TPidls pidl) {
    return pidl == PIDL_USERDEFINED ? shell::SpecialFolder::Desktop
                                    : static_cast<shell::SpecialFolder>(pidl);
}

// Remembers which nodes of a subtree are expanded, to restore them after a move.
void expandedBelow(QTreeWidgetItem* node, std::vector<QTreeWidgetItem*>& out) {
    // Collapsed nodes are descended into too, since a collapsed node may still hold expanded
    // descendants.
    if (node->isExpanded())
        out.push_back(node);
    for (int i = 0; i < node->childCount(); ++i)
        expandedBelow(node->child(i), out);
}

} // namespace

TShellNode::TShellNode(shell::Item item) : item_(std::move(item)) {}

TShellNode::~TShellNode() = default;

// False without a watcher; fill relies on this to decide whether a filled but empty child can be
// trusted.
bool TShellNode::Watching() const {
    return watcher_ && watcher_->State() == platform::TDiscMonitorThread::WatchState::Watching;
}

TShellTree::TShellTree(platform::Prompts& prompts, QWidget* parent)
    : QTreeWidget(parent), prompts_(prompts) {
    setHeaderHidden(true);
    setColumnCount(1);
    setIndentation(19);
    setSortingEnabled(false);
    setUniformRowHeights(true);
    // Editing starts only from the edit key or a click on an already selected item.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    resize(170, 270);
    connect(this, &QTreeWidget::itemExpanded, this, &TShellTree::nodeExpanded);
    // Every change of the current item emits Change, including those made by rebuild, setPath and
    // the context menu.
    connect(this, &QTreeWidget::currentItemChanged, this, [this] { emit Change(); });
    // The mount table signals a change as an exceptional condition.
    mountsFd_ = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    // Without the mount table there is no notifier, and Computer changes only on explicit
    // refreshes.
    if (mountsFd_ >= 0) {
        mounts_ = std::make_unique<QSocketNotifier>(mountsFd_, QSocketNotifier::Exception);
        connect(mounts_.get(), &QSocketNotifier::activated, this, &TShellTree::RefreshMounts);
    }
    rebuild();
}

TShellTree::~TShellTree() {
    blockSignals(true); // no Change() to a parent that is going
    clear();            // the nodes' watchers go before the tree
    // The notifier goes before its descriptor is closed, so it never watches a closed descriptor.
    mounts_.reset();
    if (mountsFd_ >= 0)
        ::close(mountsFd_);
}

shell::ListOptions TShellTree::listOptions() const {
    shell::ListOptions options;
    options.folders = options_.testFlag(TF_FOLDERS);
    options.files = options_.testFlag(TF_NONFOLDERS);
    options.hidden = options_.testFlag(TF_HIDDEN);
    options.virtualFolders = showVirtualFolders_;
    options.useMasks = fileMaskUse_;
    options.masks = masks_;
    // The cast relies on TFileSortType and shell::SortType listing Name, Size, Type and Date in
    // the same order.
    options.sort = static_cast<shell::SortType>(sortType_);
    options.descending = sortOrder_ == so_Descending;
    // The filter captures this, so these options must not outlive the tree.
    if (OnFileAdd) {
        options.acceptFile = [this](const std::string& path, unsigned attributes) {
            bool allow = true;
            OnFileAdd(path, attributes, allow);
            return allow;
        };
    }
    return options;
}

QIcon TShellTree::iconFor(const shell::Item& item) const {
    // A null icon leaves nodes with text only.
    if (!showIcons_)
        return {};
    // A function-static provider is built on the first call and shared by every tree.
    static const QFileIconProvider provider;
    QIcon icon;
    switch (item.kind) {
    case shell::Kind::Desktop:
        icon = QIcon::fromTheme("user-desktop", provider.icon(QFileIconProvider::Desktop));
        break;
    case shell::Kind::Computer:
        icon = QIcon::fromTheme("computer", provider.icon(QFileIconProvider::Computer));
        break;
    case shell::Kind::Folder:
        // Removable media is tested first, so a removable mount shows the drive icon even when its
        // path matches another case.
        if (item.attributes & shell::AttrRemovable)
            icon = QIcon::fromTheme("drive-removable-media", provider.icon(QFileIconProvider::Drive));
        else if (item.path == "/")
            icon = QIcon::fromTheme("drive-harddisk", provider.icon(QFileIconProvider::Drive));
        else if (item.path == shell::homeFolder())
            icon = QIcon::fromTheme("user-home", provider.icon(QFileIconProvider::Folder));
        else if (item.path == picturesFolder_)
            icon = QIcon::fromTheme("folder-pictures", provider.icon(QFileIconProvider::Folder));
        else
            icon = QIcon::fromTheme("folder", provider.icon(QFileIconProvider::Folder));
        break;
    case shell::Kind::File:
        icon = provider.icon(QFileIconProvider::File); // no content sniffing per file
        break;
    }
    // The share emblem, else the link emblem, over the lower left quarter.
    const char* emblemName = nullptr;
    // shared_ holds exact path strings from sharedFolders, so only an identically spelled path
    // gets the emblem.
    if (showSharedOverlay_ && shared_.count(item.path))
        emblemName = "emblem-shared";
    else if (showLinkOverlay_ && (item.attributes & shell::AttrLink))
        emblemName = "emblem-symbolic-link";
    if (!emblemName)
        return icon;
    const QIcon emblem = QIcon::fromTheme(emblemName);
    if (emblem.isNull())
        return icon;
    // The result is a single 16x16 pixmap with the emblem in its 8x8 lower-left quarter at (0, 8),
    // so other icon sizes are dropped.
    QPixmap pixmap = icon.pixmap(16, 16);
    QPainter painter(&pixmap);
    emblem.paint(&painter, QRect(0, 8, 8, 8));
    return QIcon(pixmap);
}

// The folders that get an icon or emblem of their own, read once for a whole fill of the tree.
void TShellTree::readPlaces() {
    const std::vector<std::string> shared = shell::sharedFolders(Usershares, Exports);
    shared_ = {shared.begin(), shared.end()};
    picturesFolder_ = shell::picturesFolder();
}

void TShellTree::rebuild() {
    // clear() deletes every node, so the selection is saved as a path and restored by setPath at
    // the end.
    const std::string previous = Path();
    clear();
    readPlaces();
    shell::Item item;
    if (rootUsePidl_) {
        item = shell::specialFolder(specialFolderOf(rootPidl_));
    } else {
        // A missing folder falls back to its nearest existing ancestor, and an empty or relative
        // one to "/". rootDir_ stores the folder used, so RootDir reads it back.
        const std::string found = shell::nearestFolder(rootDir_);
        const std::string dir = found.empty() ? std::string("/") : found;
        item = shell::itemAt(dir);
        // The root cannot be renamed in place.
        item.attributes &= ~shell::AttrCanRename;
        rootDir_ = dir;
    }
    root_ = new TShellNode(item);
    adopt(root_, std::move(item), true);
    addTopLevelItem(root_);
    // Expanding normally fills the root through nodeExpanded; the check below covers the case
    // where it did not.
    root_->setExpanded(true);
    if (!root_->Filled())
        RefreshNode(root_);
    setCurrentItem(root_);
    // previous is empty when nothing was selected or Computer was, and then the root stays
    // current.
    if (!previous.empty())
        setPath(previous);
}

void TShellTree::adopt(TShellNode* node, shell::Item item, bool fresh) {
    // A kept node is touched only where it changed: every change reaches the view.
    const bool changed = fresh || node->item_.name != item.name ||
                         node->item_.attributes != item.attributes;
    // The item is always replaced, so path, size and date stay current even when the view needs no
    // update.
    node->item_ = std::move(item);
    if (!changed)
        return;
    node->setText(0, QString::fromStdString(node->item_.name));
    node->setIcon(0, iconFor(node->item_));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only items marked renamable become editable.
    if (node->item_.attributes & shell::AttrCanRename)
        flags |= Qt::ItemIsEditable;
    node->setFlags(flags);
    // A folder may have children until it is read.
    const bool maybeChildren = node->item_.kind != shell::Kind::File &&
                               (!node->filled_ || node->childCount() > 0);
    node->setChildIndicatorPolicy(maybeChildren ? QTreeWidgetItem::ShowIndicator
                                                : QTreeWidgetItem::DontShowIndicator);
}

void TShellTree::fill(TShellNode* node) {
    bool readable = true;
    const shell::ListOptions options = listOptions();
    // An unreadable folder gives an empty list, so all its old children are deleted below and it
    // gets no watcher.
    std::vector<shell::Item> items = shell::children(node->item_, options, &readable);

    // Reuse the nodes of children still there.
    std::unordered_map<std::string, TShellNode*> old;
    // If two children share a key, emplace keeps the first.
    old.reserve(node->childCount());
    for (int i = 0; i < node->childCount(); ++i)
        old.emplace(key(node->Child(i)->item_), node->Child(i));
    std::vector<TShellNode*> order;
    std::unordered_set<TShellNode*> kept;
    order.reserve(items.size());
    for (shell::Item& item : items) {
        const auto found = old.find(key(item));
        const bool fresh = found == old.end();
        // A new node is built from a copy, because the item itself is moved into adopt next.
        TShellNode* child = fresh ? new TShellNode(item) : found->second;
        if (!fresh)
            kept.insert(child);
        adopt(child, std::move(item), fresh);
        // An empty folder that got children unseen (not watched) shows its arrow again.
        if (!fresh && child->filled_ && child->childCount() == 0 && !child->Watching() &&
            shell::hasChildren(child->item_, options)) {
            child->filled_ = false;
            child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        order.push_back(child);
    }
    // Children are removed from the end, so the indices of those not yet visited stay valid.
    for (int i = node->childCount() - 1; i >= 0; --i)
        if (!kept.count(node->Child(i)))
            delete node->takeChild(i);

    // When nothing was kept, all children are added in one batch.
    if (node->childCount() == 0) {
        QList<QTreeWidgetItem*> batch(order.begin(), order.end());
        node->addChildren(batch);
    } else {
        // Kept nodes are in order already (same order rule): put new ones between them.
        bool inOrder = true;
        int at = 0;
        for (TShellNode* child : order) {
            if (!kept.count(child)) {
                node->insertChild(at++, child);
            } else if (node->child(at) == child) {
                ++at;
            } else {
                inOrder = false;
                break;
            }
        }
        // Removing and re-adding items loses their expansion, so the expanded nodes are recorded
        // first and expanded again afterwards.
        if (!inOrder) {
            std::vector<QTreeWidgetItem*> expanded;
            expandedBelow(node, expanded);
            // Only children still attached are removed, including new ones inserted before the
            // loop broke off.
            for (TShellNode* child : order)
                if (child->parent() == node)
                    node->removeChild(child);
            QList<QTreeWidgetItem*> batch(order.begin(), order.end());
            node->addChildren(batch);
            for (QTreeWidgetItem* item : expanded)
                item->setExpanded(true);
        }
    }
    node->filled_ = true;
    // After reading, the arrow shows only when there really are children.
    node->setChildIndicatorPolicy(node->childCount() > 0 ? QTreeWidgetItem::ShowIndicator
                                                         : QTreeWidgetItem::DontShowIndicator);
    // startWatcher ignores a node that already has a watcher, so refills do not add watchers.
    if (readable)
        startWatcher(node);
}

void TShellTree::startWatcher(TShellNode* node) {
    const shell::Item& item = node->item_;
    // Items without a path, non-folders and already watched nodes are skipped.
    if (node->watcher_ || item.path.empty() || !item.isFolder())
        return;
    node->watcher_ = std::make_unique<platform::TDiscMonitorThread>();
    // Only name events are reported (creations, deletions, renames), not writes to file contents.
    node->watcher_->setNotifyFilter(platform::TDiscMonitorThread::FileName |
                                    platform::TDiscMonitorThread::DirName);
    node->watcher_->setDirectory(item.path);
    // The lambda keeps a raw node pointer; the watcher is owned by the node and destroyed with it,
    // which also drops this connection.
    connect(node->watcher_.get(), &platform::TDiscMonitorThread::Changed, this,
            [this, node] { watcherChanged(node); });
    // Told once: the folders go on showing, only not kept current.
    connect(node->watcher_.get(), &platform::TDiscMonitorThread::Error, this,
            [this](const QString& text) {
                // watchErrorShown_ is never reset, so each tree warns at most once.
                if (ShowMessages && !watchErrorShown_) {
                    watchErrorShown_ = true;
                    prompts_.warning(text.toStdString());
                }
            });
    node->watcher_->Resume();
}

void TShellTree::watcherChanged(TShellNode* node) {
    if (!UpdAutoThread)
        return;
    // The root is refreshed even while collapsed.
    if (node->isExpanded() || node == root_) {
        RefreshNode(node);
        return;
    }
    node->filled_ = false; // read again when next expanded
    // The expand arrow follows, so that a folder made in an empty one can be reached.
    const bool any = shell::hasChildren(node->item_, listOptions());
    // When nothing is left, stale children are dropped so the arrow and the stored children agree;
    // otherwise they stay until the next expansion refills the node.
    if (!any)
        qDeleteAll(node->takeChildren());
    node->setChildIndicatorPolicy(any ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicator);
}

void TShellTree::nodeExpanded(QTreeWidgetItem* item) {
    auto* node = static_cast<TShellNode*>(item);
    // With UpdAuto every expansion re-reads the node; without it only the first does. UpdAutoRec
    // makes the refresh recursive.
    if (UpdAuto || !node->filled_)
        RefreshNode(node, UpdAutoRec);
}

void TShellTree::RefreshNode(TShellNode* node, bool recursive) {
    if (!node)
        return;
    fill(node);
    if (!recursive)
        return;
    // Expanded children that have children are refreshed now; all others are only marked unfilled,
    // so they are read on their next expansion.
    for (int i = 0; i < node->childCount(); ++i) {
        TShellNode* child = node->Child(i);
        if (child->childCount() > 0 && child->isExpanded())
            RefreshNode(child, true);
        else
            child->filled_ = false;
    }
}

void TShellTree::FullRefresh() {
    if (!root_)
        return;
    // Painting is switched off so the whole refresh repaints once.
    setUpdatesEnabled(false);
    readPlaces();
    RefreshNode(root_, true);
    // adopt resets icons only on changed items, and the share list or Pictures folder may have
    // changed, so every icon is set again.
    updateIcons(root_);
    setUpdatesEnabled(true);
}

void TShellTree::updateIcons(TShellNode* node) {
    node->setIcon(0, iconFor(node->item_));
    for (int i = 0; i < node->childCount(); ++i)
        updateIcons(node->Child(i));
}

void TShellTree::RefreshMounts() {
    if (!root_)
        return;
    // Only the root and the children of Desktop nodes are searched. The first Computer found ends
    // the search; an unfilled one is left to be read when expanded.
    std::vector<TShellNode*> stack{root_};
    while (!stack.empty()) {
        TShellNode* node = stack.back();
        stack.pop_back();
        if (node->item_.kind == shell::Kind::Computer) {
            if (node->filled_)
                RefreshNode(node);
            return;
        }
        if (node->item_.kind == shell::Kind::Desktop)
            for (int i = 0; i < node->childCount(); ++i)
                stack.push_back(node->Child(i));
    }
}

TShellNode* TShellTree::SelectedNode() const {
    return static_cast<TShellNode*>(currentItem());
}

std::string TShellTree::Path() const {
    const TShellNode* node = SelectedNode();
    return node ? node->item_.path : std::string();
}

TShellNode* TShellTree::FindNode(const std::string& path, bool expand) {
    if (!root_ || path.empty())
        return nullptr;
    TShellNode* node = root_;
    // A Desktop root can reach any path through Computer; any other root must cover the path
    // itself.
    if (root_->item_.kind != shell::Kind::Desktop && cover(root_, path) < 0)
        return nullptr;
    // Computer's empty path never equals path, so the loop goes on into its mount points. The loop
    // ends at an exact match, or at the deepest node with no child that covers the path.
    while (node->item_.path != path || node->item_.kind == shell::Kind::Computer) {
        // Expanding fills the node through nodeExpanded.
        if (expand && !node->isExpanded())
            node->setExpanded(true); // fills it
        if (!node->filled_)
            RefreshNode(node);
        TShellNode* best = nullptr;
        int bestCover = -1;
        for (int i = 0; i < node->childCount(); ++i) {
            const int c = cover(node->Child(i), path);
            // The comparison is strict, so the first of equally scoring children wins, and
            // children scoring -1 are never chosen.
            if (c > bestCover) {
                bestCover = c;
                best = node->Child(i);
            }
        }
        if (!best)
            break;
        node = best;
    }
    return node;
}

void TShellTree::setPath(const std::string& path) {
    const std::string folder = shell::nearestFolder(path);
    if (folder.empty()) {
        if (root_)
            setCurrentItem(root_);
        return;
    }
    // Reselecting the current folder does nothing and emits no Change.
    if (folder == Path())
        return;
    // FindNode may return an ancestor when the options hide the folder, and that ancestor is
    // selected instead.
    if (TShellNode* node = FindNode(folder, true)) {
        node->setExpanded(true);
        setCurrentItem(node);
        scrollToItem(node);
    }
}

void TShellTree::setRootUsePIDL(bool on) {
    if (rootUsePidl_ == on)
        return;
    rootUsePidl_ = on;
    rebuild();
}

void TShellTree::setRootPIDL(TPidls pidl) {
    if (rootPidl_ == pidl)
        return;
    rootPidl_ = pidl;
    if (rootUsePidl_)
        rebuild();
}

void TShellTree::setRootDir(const std::string& dir) {
    const std::string folder = shell::nearestFolder(dir);
    // The directory is normalised and stored even while the special-folder root is in use; it only
    // takes effect when RootUsePIDL is off.
    if (folder.empty() || folder == rootDir_)
        return;
    rootDir_ = folder;
    if (!rootUsePidl_)
        rebuild();
}

void TShellTree::setOptions(TVisOptions options) {
    if (options_ == options)
        return;
    options_ = options;
    FullRefresh();
}

void TShellTree::setShowVirtualFolders(bool on) {
    if (showVirtualFolders_ == on)
        return;
    showVirtualFolders_ = on;
    FullRefresh();
}

void TShellTree::setShowLinkOverlay(bool on) {
    if (showLinkOverlay_ == on)
        return;
    showLinkOverlay_ = on;
    // The link overlay and the icon setting rebuild the tree, recreating every node and watcher,
    // while most other display options refresh the tree in place.
    rebuild();
}

void TShellTree::setShowSharedOverlay(bool on) {
    if (showSharedOverlay_ == on)
        return;
    showSharedOverlay_ = on;
    FullRefresh();
}

void TShellTree::setShowIcons(bool on) {
    if (showIcons_ == on)
        return;
    showIcons_ = on;
    rebuild();
}

void TShellTree::setFileMask(const std::string& mask) {
    // The masks are parsed again even when unchanged; the refresh runs only when files are listed.
    masks_ = shell::parseMasks(mask);
    if (options_.testFlag(TF_NONFOLDERS))
        FullRefresh();
}

void TShellTree::setFileMaskUse(bool on) {
    if (fileMaskUse_ == on)
        return;
    fileMaskUse_ = on;
    if (options_.testFlag(TF_NONFOLDERS))
        FullRefresh();
}

void TShellTree::setFileSortType(TFileSortType type) {
    if (sortType_ == type)
        return;
    sortType_ = type;
    // A new sort order needs no re-read: resortAll reorders the existing nodes.
    resortAll(root_);
}

void TShellTree::setFileSortOrder(TFileSortOrder order) {
    if (sortOrder_ == order)
        return;
    sortOrder_ = order;
    resortAll(root_);
}

void TShellTree::resortAll(TShellNode* node) {
    if (!node || node->childCount() == 0)
        return;
    std::vector<TShellNode*> order;
    for (int i = 0; i < node->childCount(); ++i)
        order.push_back(node->Child(i));
    const shell::ListOptions options = listOptions();
    // stable_sort keeps equal items in their current order.
    std::stable_sort(order.begin(), order.end(), [&](TShellNode* a, TShellNode* b) {
        return shell::lessItem(a->item_, b->item_, options);
    });
    bool same = true;
    for (int i = 0; i < node->childCount(); ++i)
        same = same && node->child(i) == order[i];
    if (!same) {
        std::vector<QTreeWidgetItem*> expanded;
        expandedBelow(node, expanded);
        const bool wasCurrent = std::find(order.begin(), order.end(), currentItem()) != order.end();
        QTreeWidgetItem* current = currentItem();
        // takeChildren detaches without deleting. Re-adding loses expansion and can move the
        // current item, so both are restored afterwards.
        node->takeChildren();
        node->addChildren(QList<QTreeWidgetItem*>(order.begin(), order.end()));
        for (QTreeWidgetItem* item : expanded)
            item->setExpanded(true);
        if (wasCurrent)
            setCurrentItem(current);
    }
    // Every level is resorted, collapsed ones included.
    for (TShellNode* child : order)
        resortAll(child);
}

void TShellTree::repoint(TShellNode* node, const std::string& oldPrefix,
                         const std::string& newPrefix) {
    std::string& path = node->item_.path;
    // Only the node's own path or paths below oldPrefix change. For example, with old "/a/b" and
    // new "/a/c", "/a/b/x" becomes "/a/c/x".
    if (path == oldPrefix || below(path, oldPrefix))
        path = newPrefix + path.substr(oldPrefix.size());
    // The watcher follows the folder to its new path.
    if (node->watcher_)
        node->watcher_->setDirectory(path);
    for (int i = 0; i < node->childCount(); ++i)
        repoint(node->Child(i), oldPrefix, newPrefix);
}

bool TShellTree::Rename(TShellNode* node, const std::string& newName) {
    // The name is compared with the label, not the path, and the item must be marked renamable.
    if (!node || newName == node->text(0).toStdString() ||
        !(node->item_.attributes & shell::AttrCanRename))
        return false;
    std::string newPath;
    try {
        newPath = shell::renameItem(node->item_.path, newName);
    } catch (const platform::FileError& error) {
        if (ShowMessages)
            prompts_.warning(error.what());
        return false;
    }
    // The old path is copied before repoint overwrites the node's path.
    const std::string oldPath = node->item_.path;
    repoint(node, oldPath, newPath);
    // The item is re-read at its new path, and fresh=true forces new text, icon and flags.
    adopt(node, shell::itemAt(newPath), true);
    if (TShellNode* parent = node->Parent()) {
        const bool current = currentItem() == node;
        // Resorting moves the node among its siblings, so the current item is set again.
        resortAll(parent);
        if (current)
            setCurrentItem(node);
    }
    if (currentItem() == node)
        emit Change();
    return true;
}

void TShellTree::commitData(QWidget* editor) {
    // Renaming moves the node among its siblings, which the view must not see while the
    // editor is open.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        // A persistent index still finds the row after siblings move. The base class is not
        // called, so the model never takes the edited text.
        edited_ = currentIndex();
        editedText_ = line->text().toStdString();
    }
}

void TShellTree::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // The editor is closed first, so the node moves only after the view is done with it.
    QTreeWidget::closeEditor(editor, hint);
    // Exchanging clears edited_, so an edit cancelled without a commit renames nothing.
    auto* node = static_cast<TShellNode*>(itemFromIndex(std::exchange(edited_, {})));
    if (!node)
        return;
    std::string name = std::move(editedText_);
    // OnEdited may change the name before it is used.
    if (OnEdited)
        OnEdited(node, name);
    Rename(node, name);
}

void TShellTree::contextMenuEvent(QContextMenuEvent* event) {
    TShellNode* node = nullptr;
    QPoint point;
    // A menu opened from the keyboard applies to the selected node and appears at its centre.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        node = SelectedNode();
        if (node)
            point = visualItemRect(node).center();
    } else {
        node = static_cast<TShellNode*>(itemAt(event->pos()));
        point = event->pos();
    }
    if (!node)
        return;
    bool allow = true;
    if (OnPopupMenu)
        OnPopupMenu(node, allow);
    if (!allow)
        return;
    event->accept();
    const QPoint global = viewport()->mapToGlobal(point);
    // The menu runs an event loop, in which a refresh may replace nodes: remember by path.
    const TShellNode* previous = SelectedNode();
    // The earlier selection is restored afterwards only when it differs from the clicked node.
    const std::string previousPath = previous && previous != node ? previous->Path() : "";
    setCurrentItem(node);
    const std::string path = node->item_.path;
    if (PopupMenuMode == pmm_PopupMenu) {
        if (PopupMenu)
            PopupMenu->exec(global);
    } else {
        ShellMenuServices services{prompts_, OpenItem};
        ShowShellContextMenu(path, global, this, services);
    }
    // The node is searched without expanding, and reselected only on an exact path match.
    if (!previousPath.empty())
        if (TShellNode* again = FindNode(previousPath, false); again && again->Path() == previousPath)
            setCurrentItem(again);
}

} // namespace components
