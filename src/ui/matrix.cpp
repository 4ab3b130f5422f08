/*
 * Builds the main window of a 32-step, eight-row loop sequencer, with menus, a strip of controls
 * per row, a control panel and vertical marker lines at fixed places given in twips. Small tables
 * and functions hold what differs between rows; the build methods read them and keep the controls
 * in the window's members. The constructor calls those methods in an order that later ones rely
 * on, both for pointers and for which widget lies in front. At run time, toggling a mute or solo
 * item makes updateRowShades darken the rows that rowPlays reports silent. The marker lines are no
 * widgets: the surface paints them from borrowed pointers.
 */
#include "matrix.h"

#include <QMenuBar>
#include <algorithm>
#include <QPaintEvent>
#include <QPainter>

#include "platform/fonts.h"
#include "pictures.h"
#include "row_filter.h"

namespace ui {

namespace {

constexpr OleColor WindowBack = 0x80000012u;  // button text: black in the standard scheme
// These values hold blue in the high byte and red in the low one, so Teal's C0C000 is blue and
// green without red. A top byte of 80, as in WindowBack and WindowText, makes the low byte an
// index into the system colours instead.
constexpr OleColor Purple = 0x00C000C0u;
constexpr OleColor Black = 0x00000000u;
constexpr OleColor White = 0x00FFFFFFu;
constexpr OleColor Teal = 0x00C0C000u;
constexpr OleColor WindowText = 0x80000008u;

// The client area of the window.
constexpr int ClientWidth = 11700, ClientHeight = 7815;

// Every list that makeList creates opens with these four names, the eight row lists and the
// two-column list of the control panel alike.
const QStringList DesignItems{QStringLiteral("Beat1.wav"), QStringLiteral("Beat2.wav"), QStringLiteral("nowoman.wav"),
                              QStringLiteral("stab.wav")};

QFont boldFont() { return fonts::bold(); }

// One channel row as the design places it.
struct RowSpec {
    // In twips, on the window's surface.
    int x, y;
    // Index of the row's controls in List1, cmdBuffer, hsbVolume and hsbPan.
    int16_t channel;
    // Index of the row's captions in lblVolume and Label1, a numbering separate from the
    // channel's.
    int16_t labelIndex;
};

// Row r (0-based) stands at y = 765 * (r + 1) - 720; the first row is 45 twips further left.
constexpr RowSpec rowSpec(int r) {
    // Index 0 must stay out of this table: buildControlPanel gives it to the Master and Tempo
    // labels, and adding an index twice to a ControlArray replaces the first control.
    constexpr int16_t labels[8] = {10, 1, 4, 8, 3, 7, 6, 5};
    // For r = 2 this gives y = 765 * 3 - 720 = 1575 and channel 2; for r = 4, y = 3105, channel 8
    // and label index 3. A panel is 735 twips high, so the 765 pitch leaves a gap of 30 between
    // rows.
    return RowSpec{r == 0 ? 45 : 90, 765 * (r + 1) - 720, loop::Channels[static_cast<std::size_t>(r)], labels[r]};
}

// The channel strip of a row: the common placement with the few places where a row differs.
struct StripSpec {
    // All places are in twips inside the row panel's inner area. The list and the trigger button
    // both end at 615 by default (315 + 300 for the button), and the row exceptions keep that
    // bottom edge.
    int listX = 45, listWidth = 1440;
    bool whiteList = false;
    int bufferX = 1530, bufferY = 315, bufferHeight = 300;
    int panLabelY = 405;
    int volumeY = 90, panY = 405;
    int volumeValue = 75, panValue = 50;
};

StripSpec stripSpec(int r) {
    StripSpec s;
    // The cases count rows from 1, unlike the parameter and the rest of this code.
    switch (r + 1) {
        case 1:
            // The list now ends at 45 + 1470 = 1515 instead of 1485, so the trigger button moves
            // right with it.
            s.listWidth = 1470;
            s.bufferX = 1575;
            break;
        case 2:
            s.whiteList = true;
            s.volumeY = 45;
            s.panY = 360;
            break;
        case 3:
        case 5:
            // Starting 45 further left and being 45 wider, the list still ends at 1485 and keeps
            // its distance to the trigger button.
            s.listX = 0;
            s.listWidth = 1485;
            break;
        case 4:
            s.listX = 0;
            s.listWidth = 1485;
            s.panLabelY = 360;
            break;
        case 6:
            // The button starts 45 higher and is 45 taller, so its bottom stays at 270 + 345 =
            // 615.
            s.bufferY = 270;
            s.bufferHeight = 345;
            break;
        case 7:
            s.bufferY = 270;
            s.bufferHeight = 345;
            s.panLabelY = 360;
            break;
        case 8:
            s.panLabelY = 360;
            s.volumeValue = 50;
            s.panValue = 75;
            break;
    }
    return s;
}

// Step button k of row r (0-based), in panel coordinates.
QRect stepRect(int r, int k) {
    // Both widths exceed the 225 pitch between steps, so a button overlaps its right neighbour by
    // 5 or 15 twips; the order of creation in buildRows decides which one is on top.
    int width = r < 4 ? 230 : 240;
    // The first step of each group of four is taller, which marks the beat.
    int height = k % 4 == 0 ? 375 : 330;
    // The exceptions must follow the general rule because they overwrite it. At 225 these two
    // buttons exactly fill the pitch and overlap nothing.
    if (r == 3 && (k == 0 || k == 16)) width = 225;  // Command4(0), Command4(16)
    if (k == 0 && r == 4) height = 465;              // Command8(0)
    if (k == 0 && r >= 5) height = 420;              // Command9(0), Command10(0), Command11(0)
    // Step 31 starts at 4275 + 225 * 31 = 11250 and ends by 11490, within the 11580 of the row
    // panel.
    return twipsRect(4275 + 225 * k, 135, width, height);
}

// The active cells of the design: row 1 on every eighth step, row 2 on the off-beats between,
// row 4 on the first step.
bool activeAtStart(int r, int k) {
    switch (r) {
        // Row 1 starts with steps 0, 8, 16 and 24 and row 2 with 4, 12, 20 and 28, counted from 0.
        case 0: return k % 8 == 0;
        case 1: return k % 8 == 4;
        case 3: return k == 0;
        default: return false;
    }
}

ScrollBar* makeScrollBar(QWidget* parent, Qt::Orientation orientation, QRect geometry, int16_t min, int16_t max,
                         int largeChange, int value) {
    auto* bar = new ScrollBar(orientation, parent);
    // The range comes before the value, because Qt clamps a value to the range in force. The value
    // is set before the caller can connect anything to the new bar, so the Change it raises
    // reaches no handler of the window.
    bar->setMinMax(min, max);
    bar->setSingleStep(1);
    bar->setPageStep(largeChange);
    bar->setValue(value);
    bar->setGeometry(geometry);
    return bar;
}

GraphicButton* makeCaptionButton(QWidget* parent, const QString& caption, QRect geometry, const QPixmap& picture,
                                 const QString& tip) {
    auto* button = new GraphicButton(parent);
    button->setText(caption);
    button->setBackColor(Teal);
    button->setFont(boldFont());
    button->setPicture(picture);
    button->setToolTip(tip);
    button->setGeometry(geometry);
    return button;
}

ListBox* makeList(QWidget* parent, QRect geometry, const QString& tip) {
    auto* list = new ListBox(parent);
    // Only the text colour is set for all lists; a row that wants a white background sets it on
    // the returned list.
    list->setForeColor(Black);
    list->setTextElideMode(Qt::ElideNone);  // a long name is cut at the edge, not shortened
    list->addItems(DesignItems);
    list->setToolTip(tip);
    list->setGeometry(geometry);
    return list;
}

}  // namespace

// ---- MatrixSurface ----

MatrixSurface::MatrixSurface(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("surface"));
    // Qt no longer clears the surface before painting, so paintEvent has to cover the whole
    // exposed rectangle itself or old pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The controls have fixed places: a larger window only shows more background, and a smaller
    // one cuts them off at its edges. No minimum, so the window can be made smaller than the design.
    // The controls that name no font of their own get the program's dialog font.
    setFont(fonts::dialog());
}

QSize MatrixSurface::sizeHint() const { return QSize(twips(ClientWidth), twips(ClientHeight)); }

void MatrixSurface::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // The fill comes first because the lines are merged with the pixels already there, not simply
    // drawn over them.
    p.fillRect(event->rect(), toQColor(WindowBack));
    for (const MarkerLine* line : lines) {
        // Hidden lines, and lines that do not touch the exposed rectangle, are skipped; a line
        // that touches it is painted whole and clipped by Qt.
        if (line->Visible() && line->bounds().intersects(event->rect())) line->paint(p);
    }
}

// ---- RowShade ----

RowShade::RowShade(QWidget* parent) : QWidget(parent) {
    // Mouse events pass to the step buttons underneath, so a silent row can still be edited.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(QString());
}

void RowShade::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // An alpha of 140 out of 255 is about 55 percent black: the steps look dimmed but their
    // colours stay readable.
    p.fillRect(event->rect(), QColor(0, 0, 0, 140));
}

// ---- Matrix ----

Matrix::Matrix(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Matrix"));
    setWindowTitle(QStringLiteral("Quillora"));
    setWindowIcon(pictures::icon());

    // The surface must exist before the build methods run, since panels, file list, option buttons
    // and marker lines are all created on it.
    surface = new MatrixSurface(this);
    setCentralWidget(surface);

    // The order matters. buildMuteItems needs the Edit menu from buildMenus and the row panels,
    // with their steps, from buildRows.
    buildMenus();
    buildRows();
    buildControlPanel();
    buildMarkers();
    buildMuteItems();

    Timer1 = new TimerControl(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    // The timer stays off after construction; it takes an explicit enable to start it.
    Timer1->setEnabled(false);

    // The client area opens at its design size, below the menu bar.
    resize(surface->sizeHint().width(), menuBar()->sizeHint().height() + surface->sizeHint().height());
}

// The surface holds plain pointers to lines owned by Line1. Members are destroyed before the
// QMainWindow base deletes its child widgets, so without the clear the surface would briefly
// outlive the lines it lists.
Matrix::~Matrix() {
    // The marker lines go before the surface that lists them.
    surface->lines.clear();
}

void Matrix::buildMenus() {
    m = menuBar()->addMenu(QStringLiteral("&File"));
    m->setObjectName(QStringLiteral("m"));
    // Appends to the File menu, so the order of the calls is the order of the items. An empty key
    // sequence leaves the item without a shortcut.
    auto fileItem = [this](const char* name, const QString& caption, const QKeySequence& keys) {
        QAction* action = m->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        // On macOS Qt moves items whose text looks like Quit, About or Preferences into the
        // application menu; NoRole keeps each item where it is added.
        action->setMenuRole(QAction::NoRole);
        return action;
    };
    mnuOpen = fileItem("mnuOpen", QStringLiteral("&Open Pattern..."), QKeySequence(Qt::CTRL | Qt::Key_O));
    mnuSave = fileItem("mnuSave", QStringLiteral("&Save Pattern"), QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuSaveAs =
        fileItem("mnuSaveAs", QStringLiteral("Save Pattern &As..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    mnuExport = fileItem("mnuExport", QStringLiteral("&Export Loop as WAV..."), QKeySequence(Qt::CTRL | Qt::Key_E));
    m->addSeparator();
    mnuSampleFolder = fileItem("mnuSampleFolder", QStringLiteral("Sample &Folder..."), QKeySequence());
    mnuReloadSamples = fileItem("mnuReloadSamples", QStringLiteral("&Reload Sample Folder"), QKeySequence());
    mnuTempo = fileItem("mnuTempo", QStringLiteral("&Tempo..."), QKeySequence(Qt::CTRL | Qt::Key_T));
    mnuLink = fileItem("mnuLink", QStringLiteral("Ableton Lin&k"), QKeySequence());
    mnuLink->setCheckable(true);
    mnuFollowClock = fileItem("mnuFollowClock", QStringLiteral("Follow &MIDI Clock"), QKeySequence());
    mnuFollowClock->setCheckable(true);
    m->addSeparator();
    m11 = m->addAction(QStringLiteral("&Quit"));
    m11->setObjectName(QStringLiteral("m11"));
    // Has to follow the creation of mnuSave, which it uses as the insertion point. The Edit menu
    // is built before Help so that the bar reads File, Edit, Help.
    buildSessionItems();
    buildEditMenu();
    mnuh = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuh->setObjectName(QStringLiteral("mnuh"));
    mloo = mnuh->addAction(QStringLiteral("&About Quillora"));
    mloo->setObjectName(QStringLiteral("mloo"));
    for (QAction* action : {m11, mloo}) action->setMenuRole(QAction::NoRole);
}

// After "Open Pattern...": the recent patterns and the last session.
void Matrix::buildSessionItems() {
    mnuRecent = new QMenu(QStringLiteral("Open Re&cent"), m);
    mnuRecent->setObjectName(QStringLiteral("mnuRecent"));
    // Both this submenu and the recover item are inserted directly before Save, so the one
    // inserted first ends up higher: Open, Open Recent, Recover, Save.
    m->insertMenu(mnuSave, mnuRecent);
    mnuRecover = new QAction(QStringLiteral("Recover &Last Session"), m);
    mnuRecover->setObjectName(QStringLiteral("mnuRecover"));
    mnuRecover->setMenuRole(QAction::NoRole);
    m->insertAction(mnuSave, mnuRecover);
}

void Matrix::buildEditMenu() {
    mnuEdit = menuBar()->addMenu(QStringLiteral("&Edit"));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    mnuUndo = mnuEdit->addAction(QStringLiteral("&Undo"));
    mnuUndo->setObjectName(QStringLiteral("mnuUndo"));
    mnuUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    mnuRedo = mnuEdit->addAction(QStringLiteral("&Redo"));
    mnuRedo->setObjectName(QStringLiteral("mnuRedo"));
    // Qt shows the first sequence in the menu; the second works as an alternative.
    mnuRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    for (QAction* action : {mnuUndo, mnuRedo}) {
        action->setMenuRole(QAction::NoRole);
        // Both start disabled, which also keeps their shortcuts from firing until there is
        // something to undo or redo.
        action->setEnabled(false);
    }
}

void Matrix::buildMuteItems() {
    mnuEdit->addSeparator();
    mnuMuteMenu = mnuEdit->addMenu(QStringLiteral("&Mute"));
    mnuMuteMenu->setObjectName(QStringLiteral("mnuMuteMenu"));
    mnuSoloMenu = mnuEdit->addMenu(QStringLiteral("&Solo"));
    mnuSoloMenu->setObjectName(QStringLiteral("mnuSoloMenu"));
    for (int r = 0; r < 8; ++r) {
        // Qt's digit keys have consecutive codes, so r = 0 to 7 gives the keys 1 to 8. The same
        // digit serves Ctrl for mute and Alt for solo.
        const auto digit = static_cast<Qt::Key>(Qt::Key_1 + r);
        auto item = [&](QMenu* menu, const char* name, QKeyCombination keys) {
            QAction* action = menu->addAction(QStringLiteral("Row &%1").arg(r + 1));
            // Object names count rows from 0 while the visible text counts from 1: the first item
            // is mnuMute(0) and reads Row 1.
            action->setObjectName(QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(r));
            action->setCheckable(true);
            action->setShortcut(QKeySequence(keys));
            action->setMenuRole(QAction::NoRole);
            // The shortcuts work wherever the focus is in the window, menu open or not.
            addAction(action);
            // updateRowShades reads all sixteen actions and all eight shades, so no item may be
            // toggled until this loop has finished. Checking an item by code later also updates
            // the shades, as toggled fires for that too.
            connect(action, &QAction::toggled, this, &Matrix::updateRowShades);
            return action;
        };
        mnuMute[r] = item(mnuMuteMenu, "mnuMute", Qt::CTRL | digit);
        mnuSolo[r] = item(mnuSoloMenu, "mnuSolo", Qt::ALT | digit);

        // Over the row's steps, in front of them (made after them), letting every click through.
        auto* shade = new RowShade(Picture[r]->area());
        shade->setObjectName(QStringLiteral("rowShade(%1)").arg(r));
        QRect steps = stepRect(r, 0);
        // The union takes in the tallest step of the row. For row 5 that is step 0 with 465 twips,
        // although the other steps are only 375 or 330 high.
        for (int k = 1; k < 32; ++k) steps = steps.united(stepRect(r, k));
        shade->setGeometry(steps);
        // A child widget appears together with its parent unless it was hidden explicitly, so
        // without this every row would open shaded.
        shade->hide();
        rowShade[r] = shade;
    }
}

// Collects the check marks of all eight rows, not just row r, because the rule it calls takes the
// complete mute and solo state.
bool Matrix::rowPlays(int r) const {
    std::array<bool, 8> muted{}, solo{};
    for (std::size_t i = 0; i < muted.size(); ++i) {
        muted[i] = mnuMute[i]->isChecked();
        solo[i] = mnuSolo[i]->isChecked();
    }
    // The qualifier is required: inside the class the plain name finds this one-argument member
    // and hides the function of the namespace.
    return ui::rowPlays(static_cast<std::size_t>(r), muted, solo);
}

void Matrix::updateRowShades() {
    // All rows are refreshed on any toggle, since a solo in one row can change whether the others
    // play.
    for (int r = 0; r < 8; ++r) rowShade[static_cast<std::size_t>(r)]->setVisible(!rowPlays(r));
}

void Matrix::buildRows() {
    const QPixmap rowPicture = pictures::row();
    const QPixmap buttonPicture = pictures::button();
    // The step arrays in row order, top row first. stepNames below must keep the same order, or
    // object names and arrays would no longer match.
    const std::array<StepArray*, 8> steps = rows();
    const char* stepNames[8] = {"Command1", "Command2", "Command3",  "Command4",
                                "Command8", "Command9", "Command10", "Command11"};

    for (int r = 0; r < 8; ++r) {
        const RowSpec row = rowSpec(r);
        const StripSpec strip = stripSpec(r);
        // Two indices are in play: c for the channel's controls, k for the two captions. Row 5,
        // for example, owns List1(8), hsbPan(8), lblVolume(3) and the Command8 steps.
        const int16_t c = row.channel, k = row.labelIndex;
        const QString rowName = QStringLiteral("Row %1").arg(r + 1);

        auto* panel = new PicturePanel(surface);
        panel->setObjectName(QStringLiteral("Picture%1").arg(r));
        panel->setBackColor(Purple);
        panel->setPicture(rowPicture);
        panel->setGeometry(twipsRect(row.x, row.y, 11580, 735));
        Picture[r] = panel;
        // Children go into the inner area, so their coordinates count from inside the panel's
        // border.
        QWidget* area = panel->area();

        ListBox* list = makeList(area, twipsRect(strip.listX, 0, strip.listWidth, 615),
                                 QStringLiteral("Window for selecting Loaded Samples."));
        if (strip.whiteList) list->setBackColor(White);
        list->setObjectName(QStringLiteral("List1(%1)").arg(c));
        list->setAccessibleName(rowName + QStringLiteral(" samples"));
        List1.add(c, list);

        auto* trigger = new GraphicButton(area);
        trigger->setObjectName(QStringLiteral("cmdBuffer(%1)").arg(c));
        trigger->setText(QStringLiteral("T"));
        trigger->setPicture(buttonPicture);
        trigger->setToolTip(QStringLiteral("Listen to Sample in the buffer"));
        trigger->setAccessibleName(rowName + QStringLiteral(" trigger"));
        trigger->setGeometry(twipsRect(strip.bufferX, strip.bufferY, 240, strip.bufferHeight));
        cmdBuffer.add(c, trigger);

        QLabel* volumeLabel = makeLabel(area, QStringLiteral("Volume"), Yellow, twipsRect(1845, 90, 615, 195));
        volumeLabel->setObjectName(QStringLiteral("lblVolume(%1)").arg(k));
        lblVolume.add(k, volumeLabel);
        QLabel* panLabel = makeLabel(area, QStringLiteral("Pan"), Yellow, twipsRect(1845, strip.panLabelY, 375, 195));
        panLabel->setObjectName(QStringLiteral("Label1(%1)").arg(k));
        Label1.add(k, panLabel);

        ScrollBar* volume = makeScrollBar(area, Qt::Horizontal, twipsRect(2430, strip.volumeY, 1740, 195), 0, 100, 5,
                                          strip.volumeValue);
        volume->setObjectName(QStringLiteral("hsbVolume(%1)").arg(c));
        volume->setAccessibleName(rowName + QStringLiteral(" volume"));
        hsbVolume.add(c, volume);
        ScrollBar* pan =
            makeScrollBar(area, Qt::Horizontal, twipsRect(2430, strip.panY, 1740, 195), 0, 100, 5, strip.panValue);
        pan->setObjectName(QStringLiteral("hsbPan(%1)").arg(c));
        pan->setAccessibleName(rowName + QStringLiteral(" pan"));
        hsbPan.add(c, pan);

        // Created in index order, so a later step lies over the few twips its left neighbour
        // overlaps.
        StepArray& array = *steps[r];
        for (int s = 0; s < loop::Steps; ++s) {
            auto* step = new GraphicButton(area);
            step->setObjectName(QStringLiteral("%1(%2)").arg(QLatin1String(stepNames[r])).arg(s));
            step->setAccessibleName(QStringLiteral("%1 step %2").arg(rowName).arg(s + 1));
            // Yellow marks a step that is on and Blue one that is off; the starting pattern is
            // expressed here by the back colour alone.
            step->setBackColor(activeAtStart(r, s) ? Yellow : Blue);
            step->setGeometry(stepRect(r, s));
            array[s] = step;
        }
    }
}

void Matrix::buildControlPanel() {
    const QPixmap buttonPicture = pictures::button();

    // This panel is made after the row panels and before the file list, option buttons and master
    // slider, which share its parent and must lie in front of it.
    auto* panel = new PicturePanel(surface);
    panel->setObjectName(QStringLiteral("Picture8"));
    panel->setBackColor(Black);
    panel->setPicture(pictures::controlPanel());
    panel->setGeometry(twipsRect(90, 6165, 11580, 1545));
    Picture[8] = panel;
    QWidget* area = panel->area();

    ListBox* names = makeList(area, twipsRect(45, 45, 3795, 1425), QStringLiteral("Applications directory"));
    names->setColumns(2);
    names->setObjectName(QStringLiteral("List1(4)"));
    names->setAccessibleName(QStringLiteral("Sample names"));
    // Index 4 is free because the rows use channels 0 to 3 and 8 to 11. Code that walks over
    // List1's indices meets this list as well and has to tell it from the row lists.
    List1.add(4, names);

    Label3 = new ClickLabel(QStringLiteral("tavro"), area);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setTextFormat(Qt::PlainText);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label3->setFont(fonts::sans(36));
    {
        // The palette is copied, changed in one role and set again, so the other colours stay as
        // they were.
        QPalette pal = Label3->palette();
        pal.setColor(QPalette::WindowText, toQColor(WindowBack));
        Label3->setPalette(pal);
    }
    Label3->setCursor(Qt::PointingHandCursor);
    // The label reaches down to 600 + 1215 = 1815 twips, past the panel's height of 1545, and is
    // cut off at the panel's edge.
    Label3->setGeometry(twipsRect(6600, 600, 2655, 1215));

    QLabel* master = makeLabel(area, QStringLiteral("Master"), Yellow, twipsRect(9495, 1260, 480, 240));
    master->setObjectName(QStringLiteral("lblVolume(0)"));
    lblVolume.add(0, master);

    QLabel* tempo = makeLabel(area, QStringLiteral("Tempo"), Yellow, twipsRect(10080, 45, 1365, 285));
    tempo->setObjectName(QStringLiteral("Label1(0)"));
    tempo->setAlignment(Qt::AlignCenter);
    tempo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    tempo->setLineWidth(1);
    {
        QPalette pal = tempo->palette();
        pal.setColor(QPalette::Window, toQColor(WindowText));
        tempo->setPalette(pal);
    }
    // A label paints no background of its own by default; without this the Window colour set above
    // would not show.
    tempo->setAutoFillBackground(true);
    tempo->setToolTip(QStringLiteral("Loop Tempo"));
    Label1.add(0, tempo);

    // Min is 180 and Max 60, so the slow end is on the left and the starting value 60 puts the
    // thumb at the far right. By loop_layout.h, 60 means a 1 ms step interval and a read-out of
    // 180 - 60 + 60 = 180; 180 means 121 ms and a read-out of 60.
    HScroll1 = makeScrollBar(area, Qt::Horizontal, twipsRect(10080, 405, 1365, 240), loop::TempoSlowest,
                             loop::TempoFastest, 10, 60);
    HScroll1->setObjectName(QStringLiteral("HScroll1"));
    HScroll1->setAccessibleName(QStringLiteral("Tempo"));

    Command12 = makeCaptionButton(area, QStringLiteral("Play"), twipsRect(10035, 720, 690, 330), buttonPicture,
                                  QStringLiteral("Plays the Matrix"));
    Command12->setObjectName(QStringLiteral("Command12"));
    Command13 = makeCaptionButton(area, QStringLiteral("Stop"), twipsRect(10755, 720, 690, 330), buttonPicture,
                                  QStringLiteral("Stops the Matrix"));
    Command13->setObjectName(QStringLiteral("Command13"));
    Command15 = makeCaptionButton(area, QStringLiteral("Reset Matrix"), twipsRect(10035, 1080, 1410, 330),
                                  buttonPicture, QStringLiteral("Resets the Matrix"));
    Command15->setObjectName(QStringLiteral("Command15"));

    // These four belong to the window itself and lie in front of the panel, which was made first.
    File1 = new FileListBox(surface);
    File1->setObjectName(QStringLiteral("File1"));
    {
        QPalette pal = File1->palette();
        pal.setColor(QPalette::Text, toQColor(Black));
        File1->setPalette(pal);
    }
    File1->setTextElideMode(Qt::ElideNone);
    File1->setToolTip(QStringLiteral("Loaded Samples."));
    File1->setAccessibleName(QStringLiteral("Sample files"));
    // These coordinates count from the surface, not from the panel. The list starts at 6120,
    // slightly above the panel's top edge at 6165.
    File1->setGeometry(twipsRect(4005, 6120, 2580, 1455));

    auto makeOption = [&](const QString& caption, int y, const QString& tip) {
        auto* option = new OptionButton(surface);
        option->setText(caption);
        option->setFont(boldFont());
        option->setPicture(buttonPicture);
        option->setToolTip(tip);
        option->setGeometry(twipsRect(6660, y, 1410, 285));
        return option;
    };
    Option1 = makeOption(QStringLiteral("Random Pan"), 6210,
                         QStringLiteral("Random panning for Channel strips with samples assighned."));
    Option1->setObjectName(QStringLiteral("Option1"));
    Option1->setDownPicture(buttonPicture);
    Option2 = makeOption(QStringLiteral("Normal Pan"), 6525, QStringLiteral("Sets all pan levels to 50%."));
    Option2->setObjectName(QStringLiteral("Option2"));
    // Neither button is checked here, so the group starts with no choice made; once one is chosen,
    // a click can only switch to the other.
    optionGroup = new QButtonGroup(this);
    optionGroup->setExclusive(true);
    optionGroup->addButton(Option1);
    optionGroup->addButton(Option2);

    // Min is 100 and Max 0, so the top end stands for 100 and the bottom for 0. The starting value
    // 0 places the thumb at the bottom.
    VScroll1 = makeScrollBar(surface, Qt::Vertical, twipsRect(9765, 6255, 240, 1185), 100, 0, 10, 0);
    VScroll1->setObjectName(QStringLiteral("VScroll1"));
    VScroll1->setAccessibleName(QStringLiteral("Master volume"));
}

void Matrix::buildMarkers() {
    for (int k = 0; k < loop::Steps; ++k) {
        // Marker k runs behind step column k: a row panel at x = 90 puts step 0 at about 90 + 4275
        // = 4365, and 4500 falls near the middle of that 230-wide button. The panels are painted
        // over the lines, which therefore show in the gaps between rows.
        const int x = 4500 + 225 * k;
        // Line1(21) leans: its top end sits 45 twips right of and 45 twips above the rule.
        Line1[k] = k == 21 ? std::make_unique<MarkerLine>(surface, 9270, 180, 9225, 5985, Blue, 20)
                           : std::make_unique<MarkerLine>(surface, x, 225, x, 5985, Blue, 20);
        // The surface only borrows the pointer; Line1 stays the owner. Replacing an element of
        // Line1 later would require updating this list too.
        surface->lines.push_back(Line1[k].get());
    }
    // Lines are created hidden, so the window opens with just the marker of the first step
    // showing.
    Line1[0]->setVisible(true);
}

}  // namespace ui
