#pragma once
// A folder tree over our own namespace (components/shellnamespace.h): the Desktop, the home
// and Pictures folders, Computer with its mount points and the file system's folders (and
// files, when asked). Nodes are filled when first expanded; every filled folder node is kept
// current by a folder watcher (a collapsed one's expand arrow too), Computer by the mount
// table. Items can be renamed in place (F2) and have a context menu (Open, Copy, Copy Path,
// Move to Trash).
//
//     components::TShellTree tree(prompts, parent);          // folders below the Desktop
//     QObject::connect(&tree, &components::TShellTree::Change, [&] { use(tree.Path()); });
//     tree.setPath("/home/me/Pictures");                      // expands on the way
//
// Messages (a refused rename, the trash question) go through prompts.

#include "components/shellnamespace.h"
#include "platform/prompts.h"

#include <QFlags>
#include <QPointer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

class QMenu;
class QSocketNotifier;

namespace platform {
class TDiscMonitorThread;
}

namespace components {

enum TPidls {
    PIDL_DESKTOP, PIDL_PROGRAMS, PIDL_CONTROLS, PIDL_PRINTERS, PIDL_PERSONAL, PIDL_FAVORITES,
    PIDL_STARTUP, PIDL_RECENT, PIDL_SENDTO, PIDL_BITBUCKET, PIDL_STARTMENU,
    PIDL_DESKTOPDIRECTORY, PIDL_DRIVES, PIDL_NETWORK, PIDL_NETHOOD, PIDL_FONTS, PIDL_TEMPLATES,
    PIDL_USERDEFINED
};
enum TVisOption { TF_FOLDERS = 1, TF_NONFOLDERS = 2, TF_HIDDEN = 4 };
Q_DECLARE_FLAGS(TVisOptions, TVisOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVisOptions)
enum TFileSortType { so_Name, so_Size, so_Type, so_Date };
enum TFileSortOrder { so_Ascending, so_Descending };
enum TPopupMenuMode { pmm_System, pmm_PopupMenu };

class TShellTree;

class TShellNode : public QTreeWidgetItem {
public:
    explicit TShellNode(shell::Item item);
    ~TShellNode() override;

    const shell::Item& Item() const { return item_; }
    // The file-system path; empty for Computer.
    const std::string& Path() const { return item_.path; }
    bool Filled() const { return filled_; }
    TShellNode* Child(int i) const { return static_cast<TShellNode*>(child(i)); }
    TShellNode* Parent() const { return static_cast<TShellNode*>(parent()); }
    bool HasWatcher() const { return watcher_ != nullptr; }
    // Its watcher has its watch in place.
    bool Watching() const;

private:
    friend class TShellTree;
    shell::Item item_;
    bool filled_ = false;
    std::unique_ptr<platform::TDiscMonitorThread> watcher_;
};

class TShellTree : public QTreeWidget {
    Q_OBJECT

public:
    explicit TShellTree(platform::Prompts& prompts, QWidget* parent = nullptr);
    ~TShellTree() override;

    // The selected node's file-system path; empty without a selection or for Computer.
    std::string Path() const;
    // Selects the folder, or its nearest existing ancestor, expanding on the way; an empty
    // or relative path selects the root.
    void setPath(const std::string& path);

    bool RootUsePIDL() const { return rootUsePidl_; }
    void setRootUsePIDL(bool on);
    TPidls RootPIDL() const { return rootPidl_; }
    void setRootPIDL(TPidls pidl);
    // The root folder when RootUsePIDL is off; reads back the root's path (a missing folder
    // gives its nearest existing ancestor).
    std::string RootDir() const { return rootDir_; }
    void setRootDir(const std::string& dir);

    TVisOptions Options() const { return options_; }
    void setOptions(TVisOptions options);
    bool ShowVirtualFolders() const { return showVirtualFolders_; }
    void setShowVirtualFolders(bool on);
    bool ShowLinkOverlay() const { return showLinkOverlay_; }
    void setShowLinkOverlay(bool on);
    // The share emblem on folders this machine shares with the network (Samba user shares,
    // NFS exports; read again on every full refresh).
    bool ShowSharedOverlay() const { return showSharedOverlay_; }
    void setShowSharedOverlay(bool on);
    // Where the shares are listed; tests point them elsewhere.
    std::string Usershares = shell::defaultUsershares;
    std::string Exports = shell::defaultExports;
    bool ShowIcons() const { return showIcons_; }
    void setShowIcons(bool on);

    // ";"-separated masks for files ("*.jpg; *.gif"), used with FileMaskUse.
    std::string FileMask() const { return shell::joinMasks(masks_); }
    void setFileMask(const std::string& mask);
    bool FileMaskUse() const { return fileMaskUse_; }
    void setFileMaskUse(bool on);
    TFileSortType FileSortType() const { return sortType_; }
    void setFileSortType(TFileSortType type);
    TFileSortOrder FileSortOrder() const { return sortOrder_; }
    void setFileSortOrder(TFileSortOrder order);

    // Refresh an expanded node when its watcher reports a change.
    bool UpdAutoThread = true;
    // Re-read a node on every expansion (off: only on the first).
    bool UpdAuto = true;
    // An expansion refresh also refreshes the expanded descendants.
    bool UpdAutoRec = false;
    // Show messages, such as a refused rename.
    bool ShowMessages = true;
    TPopupMenuMode PopupMenuMode = pmm_System;
    // The menu shown with pmm_PopupMenu.
    QPointer<QMenu> PopupMenu;

    // May reject a file (full path, attributes) before it is added.
    std::function<void(const std::string& Filename, unsigned Attributes, bool& Allow)> OnFileAdd;
    // May forbid the context menu of a node.
    std::function<void(TShellNode* Node, bool& Allow)> OnPopupMenu;
    // An in-place edit ended with S: may change the name before the item is renamed.
    std::function<void(TShellNode* Node, std::string& S)> OnEdited;
    // Kept for the forms that set it; the tree never raises it (the context menu is its own).
    std::function<void(TShellNode* Node, int& Menu)> OnSystemContextMenu;
    // A marker for form designers; means nothing to the tree.
    bool About = false;
    // Opens an item for the context menu's Open; unset: the desktop's default application.
    std::function<bool(const std::string& path)> OpenItem;

    TShellNode* RootNode() const { return root_; }
    TShellNode* SelectedNode() const;
    // The node showing path (or the deepest node on its way), filling and, with expand,
    // expanding nodes on the way; nullptr for a path outside the root.
    TShellNode* FindNode(const std::string& path, bool expand);
    // Re-reads node's children, keeping the node objects of those still there.
    void RefreshNode(TShellNode* node, bool recursive = false);
    // Re-reads the root and every expanded node.
    void FullRefresh();
    // Renames node's item; false when the name is its label already or the rename failed.
    bool Rename(TShellNode* node, const std::string& newName);

signals:
    // The selection changed, or the selected item was renamed.
    void Change();

public slots:
    // Re-reads Computer from the mount table.
    void RefreshMounts();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // An in-place edit ends: once its editor is closed, the item is renamed, and takes the
    // text only when that worked.
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void rebuild();
    void readPlaces();
    void fill(TShellNode* node);
    void adopt(TShellNode* node, shell::Item item, bool fresh);
    void startWatcher(TShellNode* node);
    void watcherChanged(TShellNode* node);
    void nodeExpanded(QTreeWidgetItem* item);
    void resortAll(TShellNode* node);
    void repoint(TShellNode* node, const std::string& oldPrefix, const std::string& newPrefix);
    shell::ListOptions listOptions() const;
    QIcon iconFor(const shell::Item& item) const;
    void updateIcons(TShellNode* node);

    platform::Prompts& prompts_;
    TShellNode* root_ = nullptr;
    bool rootUsePidl_ = true;
    TPidls rootPidl_ = PIDL_DESKTOP;
    std::string rootDir_ = "/";
    TVisOptions options_ = TF_FOLDERS;
    bool showVirtualFolders_ = true;
    bool showLinkOverlay_ = true;
    bool showSharedOverlay_ = true;
    std::unordered_set<std::string> shared_;
    std::string picturesFolder_;
    bool showIcons_ = true;
    std::vector<std::string> masks_{"*.*"};
    bool fileMaskUse_ = false;
    TFileSortType sortType_ = so_Name;
    TFileSortOrder sortOrder_ = so_Ascending;
    std::unique_ptr<QSocketNotifier> mounts_;
    int mountsFd_ = -1;
    bool watchErrorShown_ = false;
    // The node and text of an edit that ended, renamed when its editor has closed.
    QPersistentModelIndex edited_;
    std::string editedText_;
};

} // namespace components
