#include "controls.h"

#include "platform/fonts.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QTimer>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <algorithm>

#include "platform/file_names.h"

namespace ui {

namespace {

// The classic 3D edge colours: light and dark shades around a face.
const QColor EdgeHighlight(255, 255, 255);
const QColor EdgeLight(223, 223, 223);
const QColor EdgeShadow(128, 128, 128);
const QColor EdgeDarkShadow(64, 64, 64);

// Scroll bars: a light trough, a mid-grey face for thumb and arrows, a dark outline around them.
const QColor ScrollTrough(242, 242, 242);
const QColor ScrollTroughPressed(160, 160, 160);
const QColor ScrollFace(200, 200, 200);
const QColor ScrollOutline(64, 64, 64);

// Draws a 2-pixel 3D edge inside r: raised (light top-left) or sunken (dark top-left).
void drawEdge(QPainter& p, const QRect& r, bool sunken) {
    const QColor outerTL = sunken ? EdgeShadow : EdgeHighlight;
    const QColor innerTL = sunken ? EdgeDarkShadow : EdgeLight;
    const QColor outerBR = sunken ? EdgeHighlight : EdgeDarkShadow;
    const QColor innerBR = sunken ? EdgeLight : EdgeShadow;
    auto frame = [&p](const QRect& f, const QColor& tl, const QColor& br) {
        if (f.width() <= 0 || f.height() <= 0) return;
        p.fillRect(QRect(f.left(), f.top(), f.width(), 1), tl);
        p.fillRect(QRect(f.left(), f.top(), 1, f.height()), tl);
        p.fillRect(QRect(f.left(), f.bottom(), f.width(), 1), br);
        p.fillRect(QRect(f.right(), f.top(), 1, f.height()), br);
    };
    frame(r, outerTL, outerBR);
    frame(r.adjusted(1, 1, -1, -1), innerTL, innerBR);
}

}  // namespace

// ---- GraphicButton ----

GraphicButton::GraphicButton(QWidget* parent) : QPushButton(parent) { setAutoDefault(false); }

void GraphicButton::setBackColor(OleColor value) {
    if (backColor_ == value) return;
    backColor_ = value;
    update();
}

void GraphicButton::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void GraphicButton::setDownPicture(const QPixmap& picture) {
    downPicture_ = picture;
    update();
}

void GraphicButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect face = rect();
    const bool pressed = isDown() || isChecked();
    p.fillRect(face, toQColor(backColor_));

    // The picture sits centred on the face and is clipped by it; while pressed (or selected) the
    // down picture takes its place when there is one.
    const QPixmap& pic = (isChecked() && !downPicture_.isNull()) ? downPicture_ : picture_;
    if (!pic.isNull()) {
        const QSize size = pic.deviceIndependentSize().toSize();
        QPoint topLeft((face.width() - size.width()) / 2, (face.height() - size.height()) / 2);
        if (pressed) topLeft += QPoint(1, 1);
        p.save();
        p.setClipRect(face.adjusted(2, 2, -2, -2));
        p.drawPixmap(topLeft, pic);
        p.restore();
    }

    if (isChecked()) {
        // A selected option button stays visibly down: its face darkens under the sunken edge.
        p.fillRect(face.adjusted(2, 2, -2, -2), QColor(0, 0, 0, 90));
    }
    drawEdge(p, face, pressed);

    if (!text().isEmpty()) {
        QRect textRect = face.adjusted(2, 2, -2, -2);
        if (pressed) textRect.translate(1, 1);
        p.setFont(font());
        p.setPen(isEnabled() ? toQColor(0x80000012u) : EdgeShadow);
        p.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }

    if (hasFocus() && face.width() > 8 && face.height() > 8) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = face.adjusted(4, 4, -4, -4);
        option.backgroundColor = toQColor(backColor_);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

// ---- OptionButton ----

OptionButton::OptionButton(QWidget* parent) : GraphicButton(parent) { setCheckable(true); }

// ---- ScrollBar ----

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    // Reached by Tab and by a click, like the window's other controls; the keys then move it.
    setFocusPolicy(Qt::StrongFocus);
    setMinMax(0, 32767);
    setSingleStep(1);
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        if (isSliderDown()) {
            movedWhileDown_ = true;
            emit Scroll();
        } else {
            emit Change();
        }
    });
    connect(this, &QAbstractSlider::sliderPressed, this, [this] { movedWhileDown_ = false; });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] {
        if (!movedWhileDown_) return;
        movedWhileDown_ = false;
        emit Change();
    });
    connect(this, &QAbstractSlider::actionTriggered, this, &ScrollBar::mirrorAction);
}

void ScrollBar::setMinMax(int16_t min, int16_t max) {
    min_ = min;
    max_ = max;
    const bool inverted = min > max;
    // Qt wants an ordered range; an inverted appearance keeps Min at the left (top) end. The wheel
    // follows the appearance, so turning it up always moves the thumb toward the left (top) end.
    setInvertedAppearance(inverted);
    setInvertedControls(!inverted);
    setRange(std::min(min, max), std::max(min, max));
}

// Qt's arrow and trough clicks add to the value toward the right (bottom) end of an ordered range
// whatever the appearance. With the appearance inverted that would move the thumb away from the
// arrow that was clicked, so the step is turned round here, before the value is taken.
void ScrollBar::mirrorAction(int action) {
    if (!mirrorMouseActions_ || !invertedAppearance()) return;
    int delta = 0;
    switch (action) {
        case SliderSingleStepAdd: delta = -singleStep(); break;
        case SliderSingleStepSub: delta = singleStep(); break;
        case SliderPageStepAdd: delta = -pageStep(); break;
        case SliderPageStepSub: delta = pageStep(); break;
        case SliderToMinimum: setSliderPosition(maximum()); return;
        case SliderToMaximum: setSliderPosition(minimum()); return;
        default: return;
    }
    setSliderPosition(std::clamp(value() + delta, minimum(), maximum()));
}

void ScrollBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) mirrorMouseActions_ = true;
    QScrollBar::mousePressEvent(event);
}

void ScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    QScrollBar::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) mirrorMouseActions_ = false;
}

void ScrollBar::contextMenuEvent(QContextMenuEvent* event) {
    // The menu's "left edge" / "scroll left" entries name screen directions too.
    mirrorMouseActions_ = true;
    QScrollBar::contextMenuEvent(event);
    mirrorMouseActions_ = false;
}

// Arrow keys move the thumb the way they point, Home and End go to the Min and Max ends, whatever
// the order of Min and Max. (Qt's own key handling moves a horizontal scroll bar's thumb against
// the arrow keys.)
void ScrollBar::keyPressEvent(QKeyEvent* event) {
    // Toward the right (bottom) end is toward Max; in Qt's ordered range that is a subtraction when
    // the appearance is inverted.
    const bool forwardIsAdd = !invertedAppearance();
    auto step = [&](bool forward, bool page) {
        const bool add = forward == forwardIsAdd;
        triggerAction(page ? (add ? SliderPageStepAdd : SliderPageStepSub)
                           : (add ? SliderSingleStepAdd : SliderSingleStepSub));
    };
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up: step(false, false); break;
        case Qt::Key_Right:
        case Qt::Key_Down: step(true, false); break;
        case Qt::Key_PageUp: step(false, true); break;
        case Qt::Key_PageDown: step(true, true); break;
        case Qt::Key_Home: setValue(min_); break;
        case Qt::Key_End: setValue(max_); break;
        default: QScrollBar::keyPressEvent(event); return;
    }
    event->accept();
}

// ---- SingleSelectList ----

SingleSelectList::SingleSelectList(QWidget* parent) : SingleSelectRules(parent) { setSortingEnabled(false); }

void ScrollBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    auto part = [&](QStyle::SubControl sc) { return style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, this); };
    const bool pressed = opt.state & QStyle::State_Sunken;
    auto active = [&](QStyle::SubControl sc) { return pressed && (opt.activeSubControls & sc); };

    p.fillRect(rect(), ScrollTrough);
    // A pressed page area darkens while the mouse holds it.
    for (const QStyle::SubControl page : {QStyle::SC_ScrollBarSubPage, QStyle::SC_ScrollBarAddPage})
        if (active(page)) p.fillRect(part(page), ScrollTroughPressed);

    auto raisedBox = [&](const QRect& r, bool down) {
        if (r.width() <= 0 || r.height() <= 0) return;
        p.fillRect(r, ScrollFace);
        // A dark outline keeps the box plain against the light trough; the bevel inside it makes
        // it stand out (or, pressed, sink in).
        p.setPen(ScrollOutline);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        const QRect inner = r.adjusted(1, 1, -1, -1);
        if (inner.width() <= 1 || inner.height() <= 1) return;
        const QColor tl = down ? EdgeShadow : EdgeHighlight;
        const QColor br = down ? EdgeHighlight : EdgeShadow;
        p.fillRect(QRect(inner.left(), inner.top(), inner.width(), 1), tl);
        p.fillRect(QRect(inner.left(), inner.top(), 1, inner.height()), tl);
        p.fillRect(QRect(inner.left(), inner.bottom(), inner.width(), 1), br);
        p.fillRect(QRect(inner.right(), inner.top(), 1, inner.height()), br);
    };
    auto arrow = [&](const QRect& r, bool down, Qt::ArrowType direction) {
        raisedBox(r, down);
        const QPointF c = QRectF(r).center() + (down ? QPointF(1, 1) : QPointF(0, 0));
        const qreal a = std::max(2.0, std::min(r.width(), r.height()) / 4.0);
        QPolygonF tri;
        switch (direction) {
            case Qt::LeftArrow: tri << c + QPointF(-a / 2, 0) << c + QPointF(a / 2, -a) << c + QPointF(a / 2, a); break;
            case Qt::RightArrow:
                tri << c + QPointF(a / 2, 0) << c + QPointF(-a / 2, -a) << c + QPointF(-a / 2, a);
                break;
            case Qt::UpArrow: tri << c + QPointF(0, -a / 2) << c + QPointF(-a, a / 2) << c + QPointF(a, a / 2); break;
            default: tri << c + QPointF(0, a / 2) << c + QPointF(-a, -a / 2) << c + QPointF(a, -a / 2); break;
        }
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? QColor(0, 0, 0) : EdgeShadow);
        p.drawPolygon(tri);
        p.restore();
    };
    const bool horizontal = orientation() == Qt::Horizontal;
    arrow(part(QStyle::SC_ScrollBarSubLine), active(QStyle::SC_ScrollBarSubLine),
          horizontal ? Qt::LeftArrow : Qt::UpArrow);
    arrow(part(QStyle::SC_ScrollBarAddLine), active(QStyle::SC_ScrollBarAddLine),
          horizontal ? Qt::RightArrow : Qt::DownArrow);

    const QRect thumb = part(QStyle::SC_ScrollBarSlider);
    raisedBox(thumb, false);
    if (hasFocus() && thumb.width() > 4 && thumb.height() > 4) {
        // The focus mark: a dotted frame on the thumb.
        p.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(thumb.adjusted(2, 2, -3, -3));
    }
}

// ---- ListBox ----

ListBox::ListBox(QWidget* parent) : SingleSelectList(parent) {}

QString itemName(const QListWidgetItem* item) {
    const QVariant raw = item->data(kRawNameRole);
    return raw.isValid() ? raw.toString() : item->text();
}

// A name holding bytes that are not UTF-8 is shown with replacement marks and kept whole beside.
void ListBox::AddItem(const QString& text) {
    auto* entry = new QListWidgetItem(platform::displayFileName(text));
    if (platform::holdsRawBytes(text)) entry->setData(kRawNameRole, text);
    addItem(entry);
}

QString ListBox::Text() const {
    const int index = ListIndex();
    return index < 0 ? QString() : itemName(item(index));
}

int ListBox::ListIndex() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void ListBox::setListIndex(int index) {
    if (index < 0 || index >= count()) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void ListBox::setColumns(int columns) {
    columns_ = std::max(1, columns);
    if (columns_ == 1) {
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        setGridSize(QSize());
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return;
    }
    // Several columns of equal width: items run down the first column and wrap into the next, and a
    // horizontal scroll bar appears once there are more columns than fit.
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateColumnWidth();
}

void ListBox::resizeEvent(QResizeEvent* event) {
    SingleSelectList::resizeEvent(event);
    if (columns_ > 1) updateColumnWidth();
}

void ListBox::updateColumnWidth() {
    const int rowHeight = fontMetrics().height() + 2;
    const int width = std::max(1, viewport()->width() / columns_);
    setGridSize(QSize(width, rowHeight));
}

void ListBox::setForeColor(OleColor value) {
    QPalette pal = palette();
    pal.setColor(QPalette::Text, toQColor(value));
    setPalette(pal);
}

void ListBox::setBackColor(OleColor value) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, toQColor(value));
    setPalette(pal);
}

// ---- FileListBox ----

FileListBox::FileListBox(QWidget* parent) : SingleSelectView(parent), model_(new FolderModel(this)) {
    setModel(model_);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!refreshing_ && selectionModel()->hasSelection()) emit Click();
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this] { emit DblClick(); });
}

void FileListBox::setPath(const QString& folder) {
    path_ = folder;
    refresh();
}

void FileListBox::setPattern(const QString& pattern) {
    pattern_ = pattern;
    refresh();
}

void FileListBox::setFolder(const QString& folder, const QString& pattern) {
    path_ = folder;
    pattern_ = pattern;
    refresh();
}

void FileListBox::refresh() {
    FolderListing listing = FolderListing::read(path_, pattern_);
    refreshing_ = true;
    model_->setListing(std::move(listing));  // the selection goes with the old rows
    refreshing_ = false;
}

QString FileListBox::FileName() const {
    const int row = currentRow();
    return row < 0 ? QString() : itemName(row);
}

int FileListBox::count() const { return model_->rowCount(); }

QString FileListBox::itemText(int row) const {
    return row >= 0 && row < count() ? model_->listing().shown(row) : QString();
}

QString FileListBox::itemName(int row) const {
    return row >= 0 && row < count() ? model_->listing().name(row) : QString();
}

int FileListBox::row(const QString& shown) const {
    for (int i = 0; i < count(); ++i)
        if (model_->listing().shown(i) == shown) return i;
    return -1;
}

int FileListBox::currentRow() const {
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void FileListBox::setCurrentRow(int row) {
    if (row < 0 || row >= count()) return;
    setCurrentIndex(model_->index(row));
}

QRect FileListBox::visualRowRect(int row) const { return visualRect(model_->index(row)); }

void FileListBox::scrollToRow(int row) { scrollTo(model_->index(row)); }

// ---- PicturePanel ----

PicturePanel::PicturePanel(QWidget* parent) : QFrame(parent), area_(new QWidget(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the back colour and the edge cover every pixel
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    area_->setGeometry(contentsRect());
}

void PicturePanel::setBackColor(OleColor value) {
    backColor_ = value;
    update();
}

void PicturePanel::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void PicturePanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    area_->setGeometry(contentsRect());
}

void PicturePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect inner = contentsRect();
    p.fillRect(inner, toQColor(backColor_));
    if (!picture_.isNull()) {
        p.save();
        p.setClipRect(inner);
        p.drawPixmap(inner.topLeft(), picture_);
        p.restore();
    }
    drawEdge(p, rect(), true);
}

// ---- ClickLabel ----

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Click();
}

// ---- MarkerLine ----

namespace {

// The marker may move a thousand times a second, far more often than a screen shows a new picture,
// and each repaint of the window costs a trip to the display server. Repaints of a surface's markers
// are therefore gathered: the first after a quiet spell goes out at once, later ones at most once a
// frame of a fast screen.
class MarkerRepaint : public QObject {
public:
    static constexpr int kFrameMs = 8;

    static MarkerRepaint& on(QWidget* surface) {
        static const char* const kName = "quilloraMarkerRepaint";
        if (auto* existing = surface->findChild<MarkerRepaint*>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
            return *existing;
        auto* created = new MarkerRepaint(surface);
        created->setObjectName(QLatin1String(kName));
        return *created;
    }

    void add(const QRegion& region) {
        pending_ += region;
        if (timer_.isActive()) return;
        if (!last_.isValid() || last_.elapsed() >= kFrameMs) {
            flush();
            return;
        }
        timer_.start(static_cast<int>(kFrameMs - last_.elapsed()));
    }

private:
    explicit MarkerRepaint(QWidget* surface) : QObject(surface), surface_(surface) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &MarkerRepaint::flush);
    }

    void flush() {
        surface_->update(pending_);
        pending_ = QRegion();
        last_.start();
    }

    QWidget* surface_;
    QRegion pending_;
    QTimer timer_;
    QElapsedTimer last_;
};

}  // namespace

MarkerLine::MarkerLine(QWidget* surface, int x1, int y1, int x2, int y2, OleColor color, int widthPx)
    : surface_(surface), x1_(x1), y1_(y1), x2_(x2), y2_(y2), color_(color), width_(widthPx) {}

void MarkerLine::setVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    if (surface_) MarkerRepaint::on(surface_).add(exposed());
}

// The marker's pixels that can be seen: opaque children of the surface (the row panels) hide the
// rest, and leaving them out of the update keeps them and their controls from being repainted.
QRegion MarkerLine::exposed() const {
    QRegion region(bounds());
    for (QObject* child : surface_->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !w->isWindow() && w->isVisible() && w->testAttribute(Qt::WA_OpaquePaintEvent)) region -= w->geometry();
    }
    return region;
}

QLine MarkerLine::line() const { return QLine(twips(x1_), twips(y1_), twips(x2_), twips(y2_)); }

QRect MarkerLine::bounds() const {
    // The pen's round caps reach half the width past each end; one pixel more for rounding.
    const int reach = width_ / 2 + 1;
    const QLine l = line();
    return QRect(l.p1(), l.p2()).normalized().adjusted(-reach, -reach, reach, reach);
}

void MarkerLine::paint(QPainter& painter) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Merge-not-pen: each pixel becomes what lies beneath OR the inverse of the pen colour.
    painter.setCompositionMode(QPainter::RasterOp_NotSourceOrDestination);
    painter.setPen(QPen(toQColor(color_), width_, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(line());
    painter.restore();
}

// ---- Labels ----

QLabel* makeLabel(QWidget* parent, const QString& caption, OleColor foreColor, QRect geometry) {
    auto* label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, toQColor(foreColor));
    label->setPalette(pal);
    label->setAutoFillBackground(false);  // transparent: the container shows through
    // The panels' labels are sized for a narrow face: "Master" has 32 pixels.
    label->setFont(fonts::panelLabel());
    label->setGeometry(geometry);
    return label;
}

}  // namespace ui
