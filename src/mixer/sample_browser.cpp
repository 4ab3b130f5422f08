#include "sample_browser.h"

#include "sound/dx7sound.h"

namespace mixer {

SampleBrowser::SampleBrowser(ui::Matrix& window) : QObject(&window), m_(window) {
    connect(m_.File1, &ui::FileListBox::Click, this, &SampleBrowser::File1_Click);
    connect(m_.File1, &ui::FileListBox::DblClick, this, &SampleBrowser::File1_DblClick);
}

void SampleBrowser::File1_Click() { DX7Sound::PlayOnFreeSlot(m_.File1->FileName(), 90, 0, 0); }

void SampleBrowser::File1_DblClick() {
    for (const int16_t i : ui::Matrix::ListOrder) m_.List1[i]->AddItem(m_.File1->FileName());
}

}  // namespace mixer
