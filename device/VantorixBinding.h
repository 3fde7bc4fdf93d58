#pragma once

#include "device/VantorixApi.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>

// The maker's library, bound at run time: the library is loaded at the first
// call of any of its functions, and each function is looked up by name at its
// own first call. The search takes the system loader's path first (so a
// maker's library placed there wins), then the program's own library folders;
// only absolute paths are ever tried there, never the current directory.
// A library or function that cannot be bound is reported once through the
// error sink, and its calls return the failure values.
class VantorixBinding final : public VantorixApi {
public:
    // libVantorix.so (Vantorix.dll on Windows), then <program>/../lib and the
    // program's own folder.
    VantorixBinding();
    // libraryName: a file name, looked up on the system path and then in each
    // of ownDirs (absolute directories; others are skipped). An absolute path is
    // tried as it is, and nothing else.
    VantorixBinding(QString libraryName, QStringList ownDirs);
    ~VantorixBinding() override;
    VantorixBinding(const VantorixBinding &) = delete;
    VantorixBinding &operator=(const VantorixBinding &) = delete;

    // Receives each failure line, once per distinct failure; without a sink the
    // line goes to qWarning.
    void setErrorSink(std::function<void(const QString &line)> sink);

    std::uint8_t GetDeviceInfo(const char *name, DeviceInfo *records) override;
    std::int32_t OpenDeviceInstance(char *name, std::uint8_t instance) override;
    std::uint16_t CloseDeviceInstance(std::int32_t handle) override;
    std::uint16_t DetectDevice(std::int32_t handle) override;
    std::int32_t ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount) override;
    void SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value) override;

    // Where the library was found; empty until it has been loaded.
    QString libraryPath() const { return m_loadedPath; }

    static QString defaultLibraryName();
    static QStringList defaultOwnDirs();

private:
    enum Function { FnGetDeviceInfo, FnOpen, FnClose, FnDetect, FnRead, FnSetProperty, FunctionCount };
    template <typename Fn>
    Fn bind(Function function);
    void *resolve(Function function);
    bool load();
    void report(const QString &line);

    QString m_libraryName;
    QStringList m_ownDirs;
    bool m_defaultDirs = false;
    std::function<void(const QString &)> m_sink;

    enum class LoadState { NotTried, Loaded, Failed };
    LoadState m_loadState = LoadState::NotTried;
    void *m_library = nullptr;
    QString m_loadedPath;
    std::array<void *, FunctionCount> m_functions{};
    std::array<bool, FunctionCount> m_tried{};

    // A library that reports more than 128 devices may have written as many
    // records as its 8-bit count allows: it writes here, the caller gets 128.
    std::array<DeviceInfo, 255> m_records{};
};
