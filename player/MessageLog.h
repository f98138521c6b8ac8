// One JSON line per received message: {"what":..., "fields":{...}}, flushed
// at once so that a test can read it while the player runs. Used on the
// application thread only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class BMessage;

class MessageLog {
public:
    // Opens (truncates) the file; false with errno set when it cannot.
    bool Open(const std::string& path);
    bool IsOpen() const { return fFile != nullptr; }
    void Write(const BMessage& message);

    // The JSON object for one message (nested messages included).
    static std::string Format(const BMessage& message);

private:
    struct Closer {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, Closer> fFile;
};
