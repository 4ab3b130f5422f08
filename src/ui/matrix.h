#pragma once
// The main window Matrix: layout and design-time state only. Behaviour is wired in by the subsystem
// that owns it (sequencer, mixer, browser, app), which connects its handlers to these controls.
#include <QMainWindow>
#include <QAction>
#include <QMenu>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "controls.h"
#include "loop_layout.h"
#include "timer_control.h"

namespace ui {

// The surface of the window's client area: paints the window's background colour and the marker
// lines, beneath all the panels and controls.
class MatrixSurface : public QWidget {
    Q_OBJECT
public:
    explicit MatrixSurface(QWidget* parent = nullptr);
    QSize sizeHint() const override;  // the design's client area, 780 x 521 pixels
    std::vector<MarkerLine*> lines;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A dark veil over a row's steps: the row is muted, or another row is soloed. Clicks pass through
// it to the steps, which can still be set.
class RowShade : public QWidget {
    Q_OBJECT
public:
    explicit RowShade(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class Matrix : public QMainWindow {
    Q_OBJECT
public:
    explicit Matrix(QWidget* parent = nullptr);
    ~Matrix() override;

    // The eight channel indices, top row first, and the step array of each row.
    static constexpr std::array<int16_t, 8> Channels = loop::Channels;
    // All nine sample lists in the order names are added to them.
    static constexpr std::array<int16_t, 9> ListOrder{0, 1, 2, 3, 4, 8, 9, 10, 11};

    // Menus.
    QMenu* m = nullptr;                   // "&File"
    QAction* mnuOpen = nullptr;           // "&Open Pattern..."
    QMenu* mnuRecent = nullptr;           // "Open Re&cent": the last patterns opened or saved
    QAction* mnuRecover = nullptr;        // "Recover &Last Session"
    QAction* mnuSave = nullptr;           // "&Save Pattern"
    QAction* mnuSaveAs = nullptr;         // "Save Pattern &As..."
    QAction* mnuExport = nullptr;         // "&Export Loop as WAV..."
    QAction* mnuSampleFolder = nullptr;   // "Sample &Folder...", after a separator
    QAction* mnuReloadSamples = nullptr;  // "&Reload Sample Folder"
    QAction* mnuTempo = nullptr;          // "&Tempo...", Ctrl+T
    QAction* mnuLink = nullptr;           // "Ableton Lin&k", checkable: the loop in a Link session
    QAction* mnuFollowClock = nullptr;    // "Follow &MIDI Clock", checkable: the loop on an outside MIDI clock
    QAction* m11 = nullptr;               // "&Quit", last, after a separator
    QMenu* mnuEdit = nullptr;             // "&Edit", between File and Help
    QAction* mnuUndo = nullptr;           // "&Undo ..." (Ctrl+Z), disabled while there is nothing to undo
    QAction* mnuRedo = nullptr;           // "&Redo ..." (Ctrl+Shift+Z, Ctrl+Y)
    // Edit > Mute and Edit > Solo: one checkable item per row, top row first (Ctrl+1..8, Alt+1..8).
    QMenu* mnuMuteMenu = nullptr;
    QMenu* mnuSoloMenu = nullptr;
    std::array<QAction*, 8> mnuMute{};
    std::array<QAction*, 8> mnuSolo{};
    QMenu* mnuh = nullptr;    // "&Help"
    QAction* mloo = nullptr;  // "&About Quillora"

    MatrixSurface* surface = nullptr;  // the client area

    // Row panels Picture0..Picture7 and the control panel Picture8.
    std::array<PicturePanel*, 9> Picture{};

    // Channel strips, indexed by channel (List1 also has index 4, the two-column list).
    ControlArray<ListBox> List1;
    ControlArray<GraphicButton> cmdBuffer;
    ControlArray<ScrollBar> hsbVolume;
    ControlArray<ScrollBar> hsbPan;
    ControlArray<QLabel> lblVolume;  // indices 0,1,3,4,5,6,7,8,10
    ControlArray<QLabel> Label1;     // indices 0,1,3,4,5,6,7,8,10; Label1(0) is the tempo read-out

    // Step arrays, 32 buttons each.
    using StepArray = std::array<GraphicButton*, loop::Steps>;
    StepArray Command1{}, Command2{}, Command3{}, Command4{}, Command8{}, Command9{}, Command10{}, Command11{};
    // The step array of each row, top row first (row r plays channel Channels[r]).
    std::array<StepArray*, 8> rows() {
        return {&Command1, &Command2, &Command3, &Command4, &Command8, &Command9, &Command10, &Command11};
    }

    // Control panel.
    ClickLabel* Label3 = nullptr;        // "tavro"
    ScrollBar* HScroll1 = nullptr;       // tempo
    GraphicButton* Command12 = nullptr;  // "Play"
    GraphicButton* Command13 = nullptr;  // "Stop"
    GraphicButton* Command15 = nullptr;  // "Reset Matrix"

    // On the window, over the control panel.
    FileListBox* File1 = nullptr;
    OptionButton* Option1 = nullptr;  // "Random Pan"
    OptionButton* Option2 = nullptr;  // "Normal Pan"
    QButtonGroup* optionGroup = nullptr;
    ScrollBar* VScroll1 = nullptr;  // master

    TimerControl* Timer1 = nullptr;  // the step clock's; the sequencer's step timer keeps its time

    std::array<std::unique_ptr<MarkerLine>, loop::Steps> Line1;

    // Whether row r's steps play: not muted, and soloed when any row is. "T" always plays.
    bool rowPlays(int r) const;
    // A shade over the steps of each row that does not play; hidden while every row plays.
    std::array<QWidget*, 8> rowShade{};

    // The window's public operation: plays column k. The sequencer installs what it does.
    std::function<void(int16_t)> highlightHandler;
    void highlight(int16_t k) {
        if (highlightHandler) highlightHandler(k);
    }

private:
    void buildMenus();
    void buildEditMenu();
    void buildSessionItems();
    void buildMuteItems();
    void updateRowShades();
    void buildRows();
    void buildControlPanel();
    void buildMarkers();
};

}  // namespace ui
