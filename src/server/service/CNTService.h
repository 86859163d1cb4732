// The Windows service model's base class. On this platform there is no service control
// manager: every operation is a stub and the process simply runs in the foreground.
#pragma once

// Action kinds passed to ChangeAction (CSVCStreamServer passes RESTART three times), which ignores
// them and returns 0.
enum _SC_ACTION_TYPE { SC_ACTION_NONE = 0, SC_ACTION_RESTART = 1, SC_ACTION_REBOOT = 2, SC_ACTION_RUN_COMMAND = 3 };

// Subclasses supply Run and Stop: CSVCStreamServer's Run blocks until its Stop signals the stop
// event, and Shutdown reaches the same Stop.
class CNTService {
 public:
  CNTService(const char* serviceName, const char* displayName, int startType, int flags);
  virtual ~CNTService();

  virtual int Run(int argc, char** argv) = 0;
  virtual int Stop() = 0;
  virtual void Pause();
  virtual void Continue();
  virtual void Shutdown();
  virtual int RegisterService(int argc, char** argv);
  virtual int InstallService();
  virtual int RemoveService();
  virtual int StartupService();
  virtual int EndService();
  virtual int StartDispatcher();
  virtual int DebugService(int argc, char** argv, int flag);
  virtual void RegisterApplicationLog(const char* file, unsigned int types);
  virtual void DeregisterApplicationLog();
  virtual void AddToMessageLog(char* message, unsigned short type, unsigned int id);

  // Stores nothing: the status block below keeps its initial values whatever state is reported.
  int ReportStatus(unsigned int state, unsigned int waitHintMs, unsigned int exitCode = 0);
  int ChangeAction(_SC_ACTION_TYPE first, _SC_ACTION_TYPE second, _SC_ACTION_TYPE third);
  void SetInteractWithDeskTop();
  void ChangeStartupType(unsigned int type);
  void ServiceMain();
  void ServiceCtrl();
  void ControlHandler();
  void SetupConsole();
  void UpdateDependencies();
  void ChangeDependencies();
  unsigned int GetLastErrorText(char* buffer, unsigned int size);

 protected:
  // Both names point at the caller's strings, which must outlive the service object.
  const char* m_lpServiceName;
  const char* m_lpDisplayName;
  long m_reserved0 = 0;
  int m_reserved1 = 0;
  long m_reserved2 = 0;
  int m_reserved3 = 5;
  long m_reserved4 = 0;
  int m_reserved5 = 0;
  int m_dwDesiredAccess = 0x000F0000;
  // The Win32 service status block: type, state, controls, exit codes, check point, hint.
  struct {
    unsigned int dwServiceType = 0x10;
    unsigned int dwCurrentState = 2;
    unsigned int dwControlsAccepted = 1;
    unsigned int dwWin32ExitCode = 0;
    unsigned int dwServiceSpecificExitCode = 0;
    unsigned int dwCheckPoint = 0;
    unsigned int dwWaitHint = 0;
  } m_ssStatus;
  // Null here; CSVCStreamServer's constructor points it at a string literal.
  const char* m_lpDependencies = nullptr;
  void* m_reserved6 = nullptr;
  void* m_reserved7 = nullptr;
  // Start type and flags are kept exactly as passed to the constructor.
  int m_dwStartType;
  int m_dwFlags;
};
