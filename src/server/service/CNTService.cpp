/*
 * Gives every CNTService operation a body that does nothing with its arguments: RegisterService,
 * DebugService and ReportStatus return 1, the install, remove, start-up, end, dispatcher and
 * ChangeAction calls return 0, and Shutdown forwards to the subclass's Stop.
 */
#include "server/service/CNTService.h"

// The display name falls back to the service name when null; both pointers are stored, not copied.
CNTService::CNTService(const char* serviceName, const char* displayName, int startType, int flags)
    : m_lpServiceName(serviceName),
      m_lpDisplayName(displayName ? displayName : serviceName),
      m_dwStartType(startType),
      m_dwFlags(flags) {}

CNTService::~CNTService() {}

void CNTService::Pause() {}
void CNTService::Continue() {}
void CNTService::Shutdown() { Stop(); }
int CNTService::RegisterService(int, char**) { return 1; }
int CNTService::InstallService() { return 0; }
int CNTService::RemoveService() { return 0; }
int CNTService::StartupService() { return 0; }
int CNTService::EndService() { return 0; }
int CNTService::StartDispatcher() { return 0; }
int CNTService::DebugService(int, char**, int) { return 1; }
void CNTService::RegisterApplicationLog(const char*, unsigned int) {}
void CNTService::DeregisterApplicationLog() {}
void CNTService::AddToMessageLog(char*, unsigned short, unsigned int) {}

int CNTService::ReportStatus(unsigned int, unsigned int, unsigned int) { return 1; }
int CNTService::ChangeAction(_SC_ACTION_TYPE, _SC_ACTION_TYPE, _SC_ACTION_TYPE) { return 0; }
void CNTService::SetInteractWithDeskTop() {}
void CNTService::ChangeStartupType(unsigned int) {}
void CNTService::ServiceMain() {}
void CNTService::ServiceCtrl() {}
void CNTService::ControlHandler() {}
void CNTService::SetupConsole() {}
void CNTService::UpdateDependencies() {}
void CNTService::ChangeDependencies() {}
// Writes nothing to the buffer and returns the size given.
unsigned int CNTService::GetLastErrorText(char*, unsigned int size) { return size; }
