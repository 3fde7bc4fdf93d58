#include "device/VantorixBinding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtDebug>
#include <algorithm>
#include <utility>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <dlfcn.h>
#if defined(__GLIBC__)
#include <link.h>
#endif
#endif

namespace {

constexpr const char *kFunctionNames[] = {
    "VTRX_GetDeviceInfo",  "VTRX_OpenDeviceInstance", "VTRX_CloseDeviceInstance",
    "VTRX_DetectDevice",   "VTRX_ReadDebugBuffer",    "VTRX_SetProperty",
};

using GetDeviceInfoFn = decltype(&VTRX_GetDeviceInfo);
using OpenDeviceInstanceFn = decltype(&VTRX_OpenDeviceInstance);
using CloseDeviceInstanceFn = decltype(&VTRX_CloseDeviceInstance);
using DetectDeviceFn = decltype(&VTRX_DetectDevice);
using ReadDebugBufferFn = decltype(&VTRX_ReadDebugBuffer);
using SetPropertyFn = decltype(&VTRX_SetProperty);

#if defined(Q_OS_WIN)
void *openLibrary(const QString &file, QString *error)
{
    HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(file).utf16()));
    if (module == nullptr)
        *error = file + QStringLiteral(": ") + qt_error_string(static_cast<int>(GetLastError()));
    return module;
}

void *findSymbol(void *library, const char *name, QString *error)
{
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (symbol == nullptr)
        *error = qt_error_string(static_cast<int>(GetLastError()));
    return reinterpret_cast<void *>(symbol);
}

QString pathOf(void *library, const QString &fallback)
{
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(library), buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? QDir::fromNativeSeparators(QString::fromWCharArray(buffer, static_cast<int>(n))) : fallback;
}
#else
QString lastDlError()
{
    const char *text = dlerror();
    return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

void *openLibrary(const QString &file, QString *error)
{
    dlerror();
    void *library = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        *error = lastDlError();
    return library;
}

void *findSymbol(void *library, const char *name, QString *error)
{
    dlerror();
    void *symbol = dlsym(library, name);
    if (symbol == nullptr)
        *error = lastDlError();
    return symbol;
}

QString pathOf(void *library, const QString &fallback)
{
#if defined(__GLIBC__)
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
        return QFile::decodeName(map->l_name);
#else
    Q_UNUSED(library);
#endif
    return fallback;
}
#endif

} // namespace

VantorixBinding::VantorixBinding()
    : m_libraryName(defaultLibraryName()), m_defaultDirs(true)
{
}

VantorixBinding::VantorixBinding(QString libraryName, QStringList ownDirs)
    : m_libraryName(std::move(libraryName)), m_ownDirs(std::move(ownDirs))
{
}

// The library stays loaded: it may hold an open handle until the process ends.
VantorixBinding::~VantorixBinding() = default;

QString VantorixBinding::defaultLibraryName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Vantorix.dll");
#else
    return QStringLiteral("libVantorix.so");
#endif
}

QStringList VantorixBinding::defaultOwnDirs()
{
    if (QCoreApplication::instance() == nullptr)
        return {};
    const QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        return {};
    return {dir + QStringLiteral("/../lib"), dir};
}

void VantorixBinding::setErrorSink(std::function<void(const QString &)> sink)
{
    m_sink = std::move(sink);
}

void VantorixBinding::report(const QString &line)
{
    if (m_sink)
        m_sink(line);
    else
        qWarning().noquote() << line;
}

bool VantorixBinding::load()
{
    if (m_loadState != LoadState::NotTried)
        return m_loadState == LoadState::Loaded;
    m_loadState = LoadState::Failed;

    // The program's folder is only known once the application object exists,
    // which may be after this object was made.
    if (m_defaultDirs)
        m_ownDirs = defaultOwnDirs();

    QStringList candidates;
    const bool hasSeparator = m_libraryName.contains(QLatin1Char('/')) || m_libraryName.contains(QLatin1Char('\\'));
    if (QDir::isAbsolutePath(m_libraryName)) {
        candidates << QDir::cleanPath(m_libraryName);
    } else if (!hasSeparator && !m_libraryName.isEmpty()) {
        // A bare file name: the system loader's own search, which never looks
        // in the current directory.
        candidates << m_libraryName;
        for (const QString &dir : std::as_const(m_ownDirs)) {
            if (QDir::isAbsolutePath(dir))
                candidates << QDir::cleanPath(dir + QLatin1Char('/') + m_libraryName);
        }
    }
    if (candidates.isEmpty()) {
        report(QStringLiteral("Cannot load the device library \"%1\": not a file name or an absolute path").arg(m_libraryName));
        return false;
    }

    QStringList errors;
    for (const QString &candidate : std::as_const(candidates)) {
        QString error;
        m_library = openLibrary(candidate, &error);
        if (m_library != nullptr) {
            m_loadedPath = pathOf(m_library, candidate);
            m_loadState = LoadState::Loaded;
            return true;
        }
        errors << error;
    }
    report(QStringLiteral("Cannot load the device library %1: %2").arg(m_libraryName, errors.join(QStringLiteral("; "))));
    return false;
}

void *VantorixBinding::resolve(Function function)
{
    if (m_tried[function])
        return m_functions[function];
    if (!load())
        return nullptr;
    m_tried[function] = true;
    QString error;
    m_functions[function] = findSymbol(m_library, kFunctionNames[function], &error);
    if (m_functions[function] == nullptr) {
        // dlerror() starts with the library's path, which the line gives already.
        if (error.startsWith(m_loadedPath + QStringLiteral(": ")))
            error.remove(0, m_loadedPath.size() + 2);
        report(QStringLiteral("Cannot load function %1 from %2: %3").arg(QLatin1String(kFunctionNames[function]), m_loadedPath, error));
    }
    return m_functions[function];
}

template <typename Fn>
Fn VantorixBinding::bind(Function function)
{
    return reinterpret_cast<Fn>(resolve(function));
}

std::uint8_t VantorixBinding::GetDeviceInfo(const char *name, DeviceInfo *records)
{
    const auto fn = bind<GetDeviceInfoFn>(FnGetDeviceInfo);
    if (fn == nullptr || name == nullptr || records == nullptr)
        return 0;
    const std::uint8_t reported = fn(name, m_records.data());
    const auto count = std::min<int>(reported, kMaxDeviceRecords);
    std::copy_n(m_records.cbegin(), count, records);
    return static_cast<std::uint8_t>(count);
}

std::int32_t VantorixBinding::OpenDeviceInstance(char *name, std::uint8_t instance)
{
    const auto fn = bind<OpenDeviceInstanceFn>(FnOpen);
    return fn != nullptr ? fn(name, instance) : -1;
}

std::uint16_t VantorixBinding::CloseDeviceInstance(std::int32_t handle)
{
    const auto fn = bind<CloseDeviceInstanceFn>(FnClose);
    return fn != nullptr ? fn(handle) : 0;
}

std::uint16_t VantorixBinding::DetectDevice(std::int32_t handle)
{
    const auto fn = bind<DetectDeviceFn>(FnDetect);
    return fn != nullptr ? fn(handle) : 0;
}

std::int32_t VantorixBinding::ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount)
{
    const auto fn = bind<ReadDebugBufferFn>(FnRead);
    if (fn == nullptr)
        return -1;
    const std::int32_t count = fn(buffer, handle, maxCount);
    return count > maxCount ? std::max(maxCount, 0) : count;
}

void VantorixBinding::SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value)
{
    if (const auto fn = bind<SetPropertyFn>(FnSetProperty))
        fn(handle, property, value);
}
