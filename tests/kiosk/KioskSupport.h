// What the launcher's tests share: the launcher as a process in an E2eFolder
// with an environment of its own (no settings, data, MPD or session bus of
// the user's), and its event lines.
//
// Everything runs on the test's thread.
#pragma once

#include "E2eSupport.h"

inline const fs::path kKiosk = fs::path(TEMBRA_BINARY_DIR) / "launcher" / "tembra-kiosk";

// The launcher's own lines (those that start with its name), in order.
inline std::vector<std::string> kiosk_lines(const fs::path& err)
{
    std::vector<std::string> lines;
    for (const std::string& line : read_lines(err))
        if (line.rfind("tembra-kiosk: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

inline int count_lines(const fs::path& err, const std::string& text)
{
    int n = 0;
    for (const std::string& line : kiosk_lines(err))
        n += line.find(text) != std::string::npos;
    return n;
}

// The pid in the last launcher line that holds text and ends "pid N", or -1.
inline pid_t last_pid(const fs::path& err, const std::string& text)
{
    pid_t pid = -1;
    for (const std::string& line : kiosk_lines(err)) {
        size_t at = line.rfind(": pid ");
        if (line.find(text) != std::string::npos && at != std::string::npos)
            pid = static_cast<pid_t>(std::stol(line.substr(at + 6)));
    }
    return pid;
}

inline bool process_alive(pid_t pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

class KioskFolder : public E2eFolder
{
public:
    KioskFolder()
    {
        for (const char* d : {"home", "config", "sysconfig", "data", "sysdata", "empty"})
            fs::create_directories(Root() / d);
    }

    // The headless face's environment, with the XDG folders inside this one,
    // no MPD where auto looks and no session bus.
    std::map<std::string, std::string> KioskEnv() const
    {
        std::map<std::string, std::string> env = HeadlessEnv();
        env["HOME"] = (Root() / "home").string();
        env["XDG_CONFIG_HOME"] = (Root() / "config").string();
        env["XDG_CONFIG_DIRS"] = (Root() / "sysconfig").string();
        env["XDG_DATA_HOME"] = (Root() / "data").string();
        env["XDG_DATA_DIRS"] = (Root() / "sysdata").string();
        env["MPD_HOST"] = (Root() / "no-mpd.sock").string();
        env["MPD_PORT"] = "";
        env["DBUS_SESSION_BUS_ADDRESS"] = "";
        env["TEMBRA_SKIN"] = "";
        return env;
    }

    fs::path Settings(const std::string& text)
    {
        fs::path path = Root() / "config" / "tembra-control" / "kiosk.conf";
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }

    std::unique_ptr<Process> StartKiosk(const std::vector<std::string>& args,
                                        std::map<std::string, std::string> env = {},
                                        const std::string& tag = "kiosk")
    {
        std::map<std::string, std::string> all = KioskEnv();
        for (const auto& [k, v] : env)
            all[k] = v;
        std::vector<std::string> argv = {kKiosk.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Process>(argv, all, Work(), Root() / (tag + ".out"),
                                         Root() / (tag + ".err"));
    }

    fs::path Err(const std::string& tag = "kiosk") const { return Root() / (tag + ".err"); }
};
