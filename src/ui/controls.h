#pragma once
// The small control layer over Qt: each class is a Qt widget that behaves like the control the
// window's design names (graphical buttons with a back colour, scroll bars whose Min may exceed Max,
// list boxes, the file list, marker lines, the Timer control lives in timer_control.h).
#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

#include "folder_listing.h"
#include "twips.h"

namespace ui {

// An indexed array of controls sharing one name; the index set may have gaps.
template <typename T>
class ControlArray {
public:
    void add(int16_t index, T* control) { items_[index] = control; }
    T* operator[](int16_t index) const { return items_.at(index); }
    bool contains(int16_t index) const { return items_.count(index) != 0; }
    std::vector<int16_t> indices() const {
        std::vector<int16_t> out;
        for (const auto& [i, _] : items_) out.push_back(i);
        return out;
    }
    std::size_t size() const { return items_.size(); }

private:
    std::map<int16_t, T*> items_;
};

// A command button in graphical style: it paints its BackColor, its picture centred and clipped to
// the face, and its caption. BackColor reads back exactly the value that was set.
class GraphicButton : public QPushButton {
    Q_OBJECT
public:
    explicit GraphicButton(QWidget* parent = nullptr);
    OleColor BackColor() const { return backColor_; }
    void setBackColor(OleColor value);
    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return picture_; }
    void setDownPicture(const QPixmap& picture);  // shown while checked (option buttons)

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OleColor backColor_ = 0x8000000Fu;  // button face
    QPixmap picture_;
    QPixmap downPicture_;
};

// A graphical option button: stays pressed while selected. Option buttons on one container form
// one exclusive group that may start with none selected.
class OptionButton : public GraphicButton {
    Q_OBJECT
public:
    explicit OptionButton(QWidget* parent = nullptr);
    bool Value() const { return isChecked(); }
};

// A scroll bar that keeps the window's own Min and Max (Min may exceed Max: the range is ordered for
// Qt and the appearance inverted, so Min stays at the left or top end). value() is the system value.
// Change: every change of the value, except while the thumb is dragged, and once when a dragged thumb
// is released. Scroll: every value change while the thumb is dragged. A value set from code raises
// Change before setValue returns.
class ScrollBar : public QScrollBar {
    Q_OBJECT
public:
    ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);
    void setMinMax(int16_t min, int16_t max);
    int16_t Min() const { return min_; }
    int16_t Max() const { return max_; }
    int16_t Value() const { return static_cast<int16_t>(value()); }

signals:
    void Change();
    void Scroll();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Drawn in the classic way: raised arrow buttons and a raised thumb with a dark outline on a
    // lighter trough; a dotted mark on the thumb while the bar has the keyboard focus.
    void paintEvent(QPaintEvent* event) override;

private:
    void mirrorAction(int action);

    int16_t min_ = 0;
    int16_t max_ = 32767;
    bool movedWhileDown_ = false;
    bool mirrorMouseActions_ = false;  // a mouse press or the context menu is stepping the value
};

// The selection rules of the program's lists, over any list view: the left button alone selects
// and double-clicks, and exactly one item stays selected once one is: Ctrl (or Ctrl+Space) cannot
// clear it, a click below the last item changes nothing. Only whole rows show: the viewport ends on
// a row boundary, whatever the font and the screen's scale.
template <class View>
class SingleSelectRules : public View {
public:
    explicit SingleSelectRules(QWidget* parent) : View(parent) {
        this->setSelectionMode(QAbstractItemView::SingleSelection);
        this->setUniformItemSizes(true);  // every row as high as the first: no row is measured alone
        this->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The strip below the last whole row shows the list's own background.
        this->setBackgroundRole(QPalette::Base);
        this->setAutoFillBackground(true);
    }

protected:
    // A release never changes the selection; a press, a drag or a key selects the row it lands on,
    // Ctrl or not; a press where there is no row changes nothing.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override {
        if (event && event->type() == QEvent::MouseButtonRelease) return QItemSelectionModel::NoUpdate;
        if (!index.isValid()) return QItemSelectionModel::NoUpdate;
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (!otherButton(event)) View::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!otherButton(event)) View::mouseReleaseEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (!otherButton(event)) View::mouseDoubleClickEvent(event);
    }
    void updateGeometries() override {
        View::updateGeometries();
        fitWholeRows();
    }

private:
    // A button other than the left one is taken and does nothing.
    static bool otherButton(QMouseEvent* event) {
        if (event->button() == Qt::LeftButton) return false;
        event->accept();
        return true;
    }
    // Keeps the viewport a whole number of rows high.
    void fitWholeRows() {
        if (fitting_) return;
        const bool rows = this->model() && this->model()->rowCount() > 0;
        const int row = this->gridSize().isValid() ? this->gridSize().height() : (rows ? this->sizeHintForRow(0) : 0);
        const int available = this->viewport()->height() + this->viewportMargins().bottom();
        const int spare = row > 0 && available >= row ? available % row : 0;
        if (spare == this->viewportMargins().bottom()) return;
        fitting_ = true;
        this->setViewportMargins(0, 0, 0, spare);
        fitting_ = false;
    }
    bool fitting_ = false;
};

// A list of text items with those rules.
class SingleSelectList : public SingleSelectRules<QListWidget> {
    Q_OBJECT
public:
    explicit SingleSelectList(QWidget* parent = nullptr);
};

// The same rules for a list whose rows come from a model.
class SingleSelectView : public SingleSelectRules<QListView> {
    Q_OBJECT
public:
    explicit SingleSelectView(QWidget* parent = nullptr) : SingleSelectRules(parent) {}
};

// The item data role that keeps a file name whose bytes are not all UTF-8 (file_names.h); the
// item's text shows it with replacement marks.
inline constexpr int kRawNameRole = Qt::UserRole + 1;
// The name an item of a list of file names stands for.
QString itemName(const QListWidgetItem* item);

// A list box of text items with single selection. Text() is the selected item's text, or empty.
class ListBox : public SingleSelectList {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);
    void AddItem(const QString& text);
    QString Text() const;
    int ListIndex() const;         // -1 when nothing is selected
    void setListIndex(int index);  // -1 clears the selection
    void setColumns(int columns);  // 2: items flow top to bottom and wrap into a second column
    int columns() const { return columns_; }
    void setForeColor(OleColor value);
    void setBackColor(OleColor value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateColumnWidth();

    int columns_ = 1;
};

// The file list: the entries of a folder that match a pattern. Click on every change of the
// selection (mouse or keyboard), DblClick on a double click.
class FileListBox : public SingleSelectView {
    Q_OBJECT
public:
    explicit FileListBox(QWidget* parent = nullptr);
    // Each of these reads the folder again (once) and refills the list, with no Click.
    void setPath(const QString& folder);
    void setPattern(const QString& pattern);
    void setFolder(const QString& folder, const QString& pattern);  // both at once
    void refresh();                                                 // the same folder, read again
    QString Path() const { return path_; }
    QString Pattern() const { return pattern_; }
    QString FileName() const;  // bare name of the selected file, or empty

    // The rows, as a list box's items.
    int count() const;
    QString itemText(int row) const;      // as shown
    QString itemName(int row) const;      // the name the row stands for
    int row(const QString& shown) const;  // the first row showing that text, or -1
    int currentRow() const;               // the selected row, or -1
    void setCurrentRow(int row);          // selects it, as a keyboard move would
    QRect visualRowRect(int row) const;   // in the viewport
    void scrollToRow(int row);

signals:
    void Click();
    void DblClick();

private:
    FolderModel* model_;
    QString path_;
    QString pattern_ = QStringLiteral("*.*");
    bool refreshing_ = false;  // the list is being refilled: no Click for that
};

// A picture panel: background colour, a background picture drawn at its natural size from the inner
// top-left corner and clipped, a sunken border of 2 pixels, and child controls.
class PicturePanel : public QFrame {
    Q_OBJECT
public:
    explicit PicturePanel(QWidget* parent = nullptr);
    void setBackColor(OleColor value);
    OleColor BackColor() const { return backColor_; }
    void setPicture(const QPixmap& picture);
    // The inner area (inside the border) where children are placed by their twips coordinates.
    QWidget* area() const { return area_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    OleColor backColor_ = 0x8000000Fu;
    QPixmap picture_;
    QWidget* area_;
};

// A label that reports clicks (the logo).
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A line shape drawn on a window's own surface, beneath its child controls, with the merge-not-pen
// raster operation. Coordinates in twips; width in pixels.
class MarkerLine {
public:
    MarkerLine(QWidget* surface, int x1, int y1, int x2, int y2, OleColor color, int widthPx);
    bool Visible() const { return visible_; }
    void setVisible(bool visible);
    QLine line() const;  // in pixels
    OleColor color() const { return color_; }
    int width() const { return width_; }
    QRect bounds() const;     // pixels touched
    QRegion exposed() const;  // of those, the ones no opaque control of the surface covers
    void paint(QPainter& painter) const;

private:
    QWidget* surface_;
    int x1_, y1_, x2_, y2_;
    OleColor color_;
    int width_;
    bool visible_ = false;
};

// A label's usual set-up: caption, text colour, transparent or given background.
QLabel* makeLabel(QWidget* parent, const QString& caption, OleColor foreColor, QRect geometry);

}  // namespace ui
