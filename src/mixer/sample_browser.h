#pragma once
// The sample browser: a click on a file of the sample folder auditions it (full left, level 90); a
// double click adds its name to the end of all nine sample lists.
#include <QObject>

#include "ui/matrix.h"

namespace mixer {

class SampleBrowser : public QObject {
    Q_OBJECT
public:
    explicit SampleBrowser(ui::Matrix& window);

    void File1_Click();
    void File1_DblClick();

private:
    ui::Matrix& m_;
};

}  // namespace mixer
