/*
 * Passes the file list's selected name on, to the sound object or to the sample lists.
 */
#include "sample_browser.h"

#include "sound/dx7sound.h"

namespace mixer {

SampleBrowser::SampleBrowser(ui::Matrix& window, DX7Sound& sound) : QObject(&window), m_(window), sound_(sound) {
    connect(m_.File1, &ui::FileListBox::Click, this, &SampleBrowser::File1_Click);
    connect(m_.File1, &ui::FileListBox::DblClick, this, &SampleBrowser::File1_DblClick);
}

void SampleBrowser::File1_Click() { sound_.PlayOnFreeSlot(m_.File1->FileName(), 90, 0, 0); }

void SampleBrowser::File1_DblClick() {
    // No check is made here for a name already listed.
    for (const int16_t i : ui::Matrix::ListOrder) m_.List1[i]->AddItem(m_.File1->FileName());
}

}  // namespace mixer
