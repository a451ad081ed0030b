// Kolvit's state and its steps: registering the catalogue's services at the
// backbone, withdrawing them, and putting a workstation on Dravo's station
// list. The exports (kolvit_exports.cpp) are thin wrappers around
// RegisterService, UnregisterService and RegisterClient.
//
// One CKolvitApp lives as long as the library; every step reports 1 on
// success and 0 on failure with errorCode and errorText set. Texts are bytes
// in the ANSI code page. Nothing here throws on purpose; the exports catch
// what the standard library might.
#pragma once
#include <optional>
#include <string>

#include "platform/dynlib.h"
#include "outside_libraries.h"

// Field capacities: a capacity of n holds at most n - 1 bytes.
inline constexpr std::size_t kErrorCodeCapacity = 30;
inline constexpr std::size_t kErrorTextCapacity = 256;
inline constexpr std::size_t kFieldCapacity = 256;
inline constexpr std::size_t kPortDigits = 9;

// The messages Kolvit posts.
enum class RegistrationMessage { Register, UnregisterByStatus, Activate, Remove, ClientMessage };

// An error as the caller sees it.
struct KolvitError {
  std::string code;
  std::string text;
};

// The message-display library and what its calls need.
struct MessageDisplay {
  platform::DynamicLibrary library;
  ShowZuvaMsgFunction show = nullptr;
  std::string settingsFile;  // given at loading time
  int owner = 0;              // given at loading time, always 0
};

class CKolvitApp {
 public:
  std::string requestText;   // the last message serialised
  std::string registeredAddress;  // what is registered: the service URL; in RegisterClient the host name
  std::string backboneUrl;   // where every message goes
  std::string serviceName;
  std::string requestId;
  std::string comment;       // the service's comment; in RegisterClient "1" or "0"
  std::string answerFile;
  int debugLevel = 0;        // nonzero: requests and answers are displayed
  std::string errorCode;
  std::string errorText;
  std::string nameSuffix;    // BB_BETRIEB for the suffixed parts-order registration
  std::string bbBetrieb;
  MessageDisplay display;
  // A refused RemoveService that the fallback recovered during this call: the
  // caller gets its code and text with the result 1, which tells it the
  // fallback was taken. Cleared at the start of every export call.
  std::optional<KolvitError> recoveredRefusal;

  // Sets errorCode and errorText, each cut to its capacity.
  bool Fail(const std::string& code, const std::string& text);
  void SetError(const std::string& code, const std::string& text);
};

// The host of the fixed parts-order address of suffixed registrations.
inline constexpr const char* kPartsOrderUrl = "http://localhost:81/OrderServiceParts.bb";
inline constexpr const char* kAnswerFileName = "AnswerFromService.xml";

// Settings file path F and service name S into the state; false with "ZUVA101".
bool LoadRegistrationSettings(CKolvitApp& app, const std::string& settings_file, const std::string& service);
// The message as text into requestText (shown first when debugging).
void BuildRegistrationMessage(CKolvitApp& app, RegistrationMessage kind);
// The debug display's copy of a register message, spread over lines.
std::string SpreadForDisplay(std::string text);
// Builds, posts and evaluates one message.
bool SendAndEvaluate(CKolvitApp& app, RegistrationMessage kind);

// The three exports' work.
bool RegisterService(CKolvitApp& app, const std::string& settings_file, const std::string& service);
bool UnregisterService(CKolvitApp& app, const std::string& settings_file, const std::string& service);
bool RegisterClient(CKolvitApp& app, const std::string& settings_file, bool on, const std::string& service_path);

// The answer file read back with Kolvit's own loader and judged; true = accepted.
bool EvaluateBackboneAnswer(CKolvitApp& app, const std::string& answer_file);

// Loads ZuvaMsg and looks up ShowZuvaMsg; true when it is available. A library
// that cannot be loaded or lacks the function is reported in a message box.
bool LoadMessageLibrary(CKolvitApp& app, const std::string& settings_file, int owner);
// Shows text with ShowZuvaMsg; its result, or -1 without a display function.
int ShowDebugMessage(CKolvitApp& app, const std::string& text);
// A text of the provider ("" should it give none).
std::string ProviderText(long number);

// INI_PATH directly followed by INIUSER from F's [VARIABLE] when both exist, else F.
std::string UserSettingsFile(const std::string& settings_file);
