// The configurator's navigation tree: nodes that carry an object's id and kind, sorted by caption
// without regard to case on every level, and a current node that changes only when the window lets
// it (asked before the mouse, the keys or SelectNode move it). Browsing with the keys shows a
// node only once the keys pause; a click or a change made by the window shows it at once.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <functional>

class TConfigNode : public QTreeWidgetItem {
public:
    static constexpr int64_t kListId = -99;
    static constexpr int64_t kNewId = -1;
    static constexpr int kIdRole = Qt::UserRole;
    static constexpr int kKindRole = Qt::UserRole + 1;

    TConfigNode(const QString& caption, int64_t id, int kind);

    int64_t Id() const { return data(0, kIdRole).toLongLong(); }
    void SetId(int64_t id) { setData(0, kIdRole, QVariant::fromValue<qlonglong>(id)); }
    int Kind() const { return data(0, kKindRole).toInt(); }
    bool IsList() const { return Id() == kListId; }
    QString Caption() const { return text(0); }
    // Captions from the root, joined by ":".
    QString Path() const;

    bool operator<(const QTreeWidgetItem& other) const override;
    void setData(int column, int role, const QVariant& value) override;

private:
    // The caption folded to one case, what the nodes are sorted by.
    QString sortKey_;
};

class TConfigTree : public QTreeWidget {
    Q_OBJECT

public:
    // The node images: an object, a list, an expanded list, a list a filter thins, expanded.
    enum Image { ObjectImage, ListImage, ExpandedListImage, FilteredListImage, FilteredExpandedImage };

    // How long the keys must pause before a node they made current is shown.
    static constexpr int kKeyChangeDelay = 500;

    explicit TConfigTree(QWidget* parent = nullptr);

    // Asked before the current node changes; false keeps it.
    std::function<bool()> mayChange;

    TConfigNode* Node(QTreeWidgetItem* item) const { return static_cast<TConfigNode*>(item); }
    TConfigNode* CurrentNode() const { return Node(currentItem()); }
    // The first node (depth first) with that kind and id.
    TConfigNode* Find(int kind, int64_t id) const;
    // Makes the node current when the window lets it; true when it is.
    bool Select(QTreeWidgetItem* node);
    // The width the captions shown need, their indentation and images included.
    int CaptionsWidth() const { return sizeHintForColumn(0); }
    static QPixmap NodeImage(Image image);
    static const QIcon& NodeIcon(Image image);
    void SetListImage(TConfigNode* list, bool filtered);
    // A node the keys made current is waiting for the keys to pause.
    bool ChangePending() const { return changeDelay_.isActive(); }
    void DropPendingChange() { changeDelay_.stop(); }

signals:
    // The current node is to be shown (null: none is current).
    void currentNodeShown(QTreeWidgetItem* current);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Focus alone makes no node current: a tree without a selection stays without one.
    void focusInEvent(QFocusEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void UpdateListImage(QTreeWidgetItem* item);
    void CurrentChanged(QTreeWidgetItem* current);

    QTimer changeDelay_;
    bool keyBrowsing_ = false;
};
