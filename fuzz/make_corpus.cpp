// Writes the hand-made malformed WAV files into a folder, one file per case: the fuzzer's seed
// corpus. Usage: make_corpus FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "malformed_wavs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (const malformed::WavCase& c : malformed::allCases()) {
        const std::string path = folder + "/" + c.name + ".wav";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
