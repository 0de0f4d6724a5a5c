// The base of every frame that the configurator docks into a panel: created straight into the
// panel, filling it, it hears the window's keys first and keeps the user's splitter positions and
// string-grid column widths in the registry (UNTDisposition.h names the values).
//
//   class TSysParamFRM : public TDockableFRM {
//       TSysParamFRM(QWidget* owner, QWidget* panel) : TDockableFRM(owner, panel) {
//           ... builds its splitters (two-pane QSplitters) and grids (QTableWidgets, or QTableViews
//           marked with MarkStringGrid), each named ...
//           FormCreate();                                  // restores the stored layout
//       }
//   };
//
// - A descendant calls FormCreate once its controls exist (a base constructor runs before them).
// - Closing the frame (close()) first closes the frames docked inside it, so that they store their
//   layout before it stores its own; then it stores its own.
// - The frame's controls are the splitters and grids below it that lie in no frame docked inside it.
// - A stored splitter position or column width that is missing, 0 or of another type leaves what
//   the frame was designed with; registry errors while storing reach the caller.
#pragma once

#include <QList>
#include <QWidget>

class QSplitter;
class QTableView;

class TDockableFRM : public QWidget {
    Q_OBJECT

public:
    // `owner` is the hosting window or frame, `panel` the panel it fills.
    TDockableFRM(QWidget* owner, QWidget* panel);

    QWidget* Owner() const { return owner_; }

    // The window's key hook, called before the window's own shortcuts; a frame that handles a key
    // may set it to 0. The base does nothing.
    virtual void OnKeyDown(int& key, Qt::KeyboardModifiers shift);

    void LoadDisposition();
    void SaveDisposition();

    // The docked frames below `root`, in control order, the frames inside a control before it.
    static QList<TDockableFRM*> DockedFramesInOrder(QWidget* root);

    // A splitter's position: the size of its first pane in pixels. Setting it before the splitter has
    // its size applies it once the splitter is laid out.
    static int SplitterPosition(const QSplitter* splitter);
    static void SetSplitterPosition(QSplitter* splitter, int position);
    // A view over lines of text whose column widths the frame keeps like a QTableWidget's.
    static void MarkStringGrid(QTableView* grid);

protected:
    virtual void FormCreate();
    virtual void FormClose();
    virtual void FormShow();

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

    QList<QSplitter*> OwnedSplitters() const;
    // The QTableWidgets and the marked views.
    QList<QTableView*> OwnedGrids() const;
    QList<TDockableFRM*> OwnedFrames() const;

private:
    template <class T>
    QList<T*> Owned() const;

    QWidget* owner_;
};
