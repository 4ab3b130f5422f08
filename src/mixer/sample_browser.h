#pragma once
// The sample browser: a click on a file of the sample folder auditions it (full left, level 90); a
// double click adds its name to the end of all nine sample lists.
#include <QObject>

#include "sound/dx7sound.h"
#include "ui/matrix.h"

namespace mixer {

class SampleBrowser : public QObject {
    Q_OBJECT
public:
    SampleBrowser(ui::Matrix& window, DX7Sound& sound);

    void File1_Click();
    void File1_DblClick();

private:
    ui::Matrix& m_;
    DX7Sound& sound_;
};

}  // namespace mixer
