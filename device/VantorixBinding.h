#pragma once

#include "device/VantorixApi.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The maker's library, bound at run time: the library is loaded at the first
// call of any of its functions, and each function is looked up by name at its
// own first call. The search takes the system loader's path first (so a
// maker's library placed there wins), then the program's own library folders;
// only absolute paths are ever tried there, never the current directory.
// A library or function that cannot be bound is reported once through the
// error sink, and its calls return the failure values.
//
// An installed Glintwatch keeps the virtual board in a private folder,
// <program>/../lib/glintwatch, that the system loader never searches: it is
// searched only when GLINTWATCH_VIRTUAL_BOARD asks for it, so a user whose
// maker's library is missing never sees a virtual device by mistake. A build
// tree has the virtual board in <program>/../lib and finds it as before.
class VantorixBinding final : public VantorixApi {
public:
    // The default search as for a program in programDir (absolute; empty: no
    // folders of its own), with the virtual board's folder when asked for.
    struct DefaultSearch {
        std::string programDir;
        bool virtualBoard = false;
    };

    // libVantorix.so (Vantorix.dll on Windows), then the virtual board's
    // folder when GLINTWATCH_VIRTUAL_BOARD asks for it, then <program>/../lib
    // and the program's own folder. The environment is read at the load.
    VantorixBinding();
    explicit VantorixBinding(DefaultSearch search);
    // libraryName: a file name, looked up on the system path and then in each
    // of ownDirs (absolute directories; others are skipped). An absolute path is
    // tried as it is, and nothing else.
    VantorixBinding(std::string libraryName, std::vector<std::string> ownDirs);
    ~VantorixBinding() override;
    VantorixBinding(const VantorixBinding &) = delete;
    VantorixBinding &operator=(const VantorixBinding &) = delete;

    // Receives each failure line, once per distinct failure; without a sink the
    // line goes to stderr.
    void setErrorSink(std::function<void(const std::string &line)> sink);

    std::uint8_t GetDeviceInfo(const char *name, DeviceInfo *records) override;
    std::int32_t OpenDeviceInstance(char *name, std::uint8_t instance) override;
    std::uint16_t CloseDeviceInstance(std::int32_t handle) override;
    std::uint16_t DetectDevice(std::int32_t handle) override;
    std::int32_t ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount) override;
    void SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value) override;

    // Loads the library now if it was not tried yet; false when it cannot be
    // loaded (reported as for a call).
    bool load();
    // Whether every one of the six functions can be bound (each failure reported).
    bool bindAll();
    // Where the library was found; empty until it has been loaded.
    std::string libraryPath() const { return m_loadedPath; }

    static std::string defaultLibraryName();
    // <program's folder>/../lib and the program's folder, after the virtual
    // board's folder when the environment asks for it; empty when the
    // program's own path cannot be found.
    static std::vector<std::string> defaultOwnDirs();
    static std::vector<std::string> defaultOwnDirs(const std::string &programDir, bool virtualBoard);
    // The environment variable that asks for the virtual board, and whether
    // its value does: set, not empty and not "0".
    static constexpr const char *kVirtualBoardVariable = "GLINTWATCH_VIRTUAL_BOARD";
    static bool virtualBoardRequested();
    static bool virtualBoardRequested(const char *value);
    // The folder of the running program, absolute; empty when unknown.
    static std::string programDir();

private:
    enum Function { FnGetDeviceInfo, FnOpen, FnClose, FnDetect, FnRead, FnSetProperty, FunctionCount };
    template <typename Fn>
    Fn bind(Function function);
    void *resolve(Function function);
    void report(const std::string &line);

    std::string m_libraryName;
    std::vector<std::string> m_ownDirs;
    bool m_defaultDirs = false;
    // Given by the caller; otherwise the running program's, read at the load.
    std::optional<DefaultSearch> m_defaultSearch;
    // Appended to the missing-library line of the default search.
    std::string m_hint;
    std::function<void(const std::string &)> m_sink;

    enum class LoadState { NotTried, Loaded, Failed };
    LoadState m_loadState = LoadState::NotTried;
    void *m_library = nullptr;
    std::string m_loadedPath;
    std::array<void *, FunctionCount> m_functions{};
    std::array<bool, FunctionCount> m_tried{};

    // A library that reports more than 128 devices may have written as many
    // records as its 8-bit count allows: it writes here, the caller gets 128.
    std::array<DeviceInfo, 255> m_records{};
};
