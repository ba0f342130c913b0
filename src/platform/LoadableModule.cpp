/*
 * Finds code in shared libraries at run time through dlopen and dlsym. The free function searches
 * several paths for a module and returns one symbol's address, while SystemLibrary opens a single
 * library by name and looks functions up on request.
 */
#include "platform/LoadableModule.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <unistd.h>

namespace parvel {

void* loadModuleSymbol(const QString& fileName, const QString& builtPath, const char* symbol)
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const QString dir =
        n > 0 ? QFileInfo(QFile::decodeName(QByteArray(exe, int(n)))).absolutePath() : QString();
    QStringList candidates;
    if (!dir.isEmpty())
        candidates << dir + QLatin1Char('/') + fileName
                   << dir + QStringLiteral("/../lib/parvel/") + fileName;
    if (!builtPath.isEmpty())
        candidates << builtPath;
    // A file that fails to load or lacks the symbol doesn't end the search; the next candidate is
    // tried.
    for (const QString& path : std::as_const(candidates)) {
        if (!QFileInfo::exists(path))
            continue;
        // RTLD_NOW makes unresolved references fail here, not at a later call.
        if (void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL)) {
            if (void* address = ::dlsym(handle, symbol))
                return address;
            ::dlclose(handle);
        }
    }
    return nullptr;
}

} // namespace parvel

namespace parvel {

SystemLibrary::SystemLibrary(const char* soname) : m_handle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL))
{
}

void* SystemLibrary::symbol(const char* name) const
{
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

} // namespace parvel
