/*
 * Builds menu items through small factories and sets up how the program receives its stopping and
 * wake signals.
 */
#include "orvane/platform/DesktopShell.h"

#include <pthread.h>

namespace Orvane {
namespace Platform {

MenuItem MenuItem::command(const std::string& label, int id, bool checked, bool grayed)
{
    MenuItem item;
    item.label = label;
    item.id = id;
    item.checked = checked;
    item.grayed = grayed;
    return item;
}

MenuItem MenuItem::check(const std::string& label, int id, bool checked, bool grayed)
{
    MenuItem item = command(label, id, checked, grayed);
    item.checkable = true;
    return item;
}

MenuItem MenuItem::separator()
{
    MenuItem item;
    item.kind = SEPARATOR;
    return item;
}

MenuItem MenuItem::submenu(const std::string& label, const std::vector<MenuItem>& items)
{
    MenuItem item;
    item.kind = SUBMENU;
    item.label = label;
    item.items = items;
    return item;
}

DesktopShellListener::~DesktopShellListener() = default;

DesktopShell::~DesktopShell() = default;

// Only the calling thread's mask changes, and threads created later inherit it, so this must run
// before other threads start if the signals are to be blocked in them too. A blocked signal stays
// pending instead of ending the program. The reset to SIG_DFL replaces a disposition inherited
// through exec, such as ignoring SIGINT.
void DesktopShell::blockProgramSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, static_cast<int>(WAKE_SIGNAL)}) {
        ::signal(signal, SIG_DFL);
        sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace Platform
}  // namespace Orvane
