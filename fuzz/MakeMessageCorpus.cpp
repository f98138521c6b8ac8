// Writes the fuzzer's seed corpus: one flattened sample message per file.
// Usage: make_message_corpus <folder>
#include "SampleMessages.h"

#include <cstdio>
#include <string>

// Stops at the first sample that cannot be flattened or written and returns 1; files already
// written stay in the folder.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const auto& [name, message] : tembra_samples::messages()) {
        std::string flat;
        if (message.Flatten(&flat) != B_OK) {
            std::fprintf(stderr, "%s: cannot flatten\n", name.c_str());
            return 1;
        }
        std::string path = std::string(argv[1]) + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        bool ok = std::fwrite(flat.data(), 1, flat.size(), file) == flat.size();
        // fclose is called first in the expression, so the file is closed even after a short
        // write, and buffered data that fails to go out at the close counts as a failure too.
        ok = std::fclose(file) == 0 && ok;
        if (!ok) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
