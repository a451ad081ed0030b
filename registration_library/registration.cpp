// Reading the registration settings, building the messages and the three
// procedures behind the exports.
#include <cstdio>
#include <string>
#include <utility>

#include "kolvit_app.h"
#include "platform/host.h"
#include "toolkit/backbone_client.h"
#include "toolkit/settings.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"

namespace {

constexpr const char* kMissingSetting = "ZUVA101";
constexpr const char* kClientFailure = "ZUVA100";
// Pieces of httpd.conf are read with a buffer of this size.
constexpr std::size_t kConfLineBuffer = 200;

bool ReadSetting(const std::string& section, const std::string& key, std::string& value, const std::string& file) {
  return ReadIniValue(section, key, value, file, IniReaderForm::Reduced) == 1;
}

bool FitsField(const std::string& text) { return text.size() < kFieldCapacity; }

// [DEFAULTS] Https and CaFile of the caller's settings file become the
// client's TLS settings; the scheme the backbone is addressed with.
std::string UseBackboneTls(const std::string& settings_file) {
  const BackboneTls tls = ReadBackboneTls(settings_file, "DEFAULTS", IniReaderForm::Reduced);
  InstallBackboneTls(tls);
  return tls.https ? "https://" : "http://";
}

// The digits of a line from just after the "P" of its first "PORT" on.
std::string DigitsAfterPort(const std::string& line, std::size_t port_at) {
  std::string digits;
  for (std::size_t i = port_at + 1; i < line.size() && digits.size() < kPortDigits; ++i) {
    if (line[i] >= '0' && line[i] <= '9') digits += line[i];
  }
  return digits;
}

// The port of the first piece of the web server's configuration that holds
// "PORT" in any case. A last piece without its line break is never examined.
// False when the file cannot be opened.
bool FindServerPort(const std::string& conf_path, std::string& port) {
  port.clear();
  std::FILE* file = std::fopen(conf_path.c_str(), "r");
  if (file == nullptr) return false;
  char piece[kConfLineBuffer];
  while (std::fgets(piece, sizeof piece, file) != nullptr && !std::feof(file)) {
    const std::string line = AsciiUpper(piece);
    const std::size_t port_at = line.find("PORT");
    if (port_at == std::string::npos) continue;
    port = DigitsAfterPort(line, port_at);
    break;
  }
  std::fclose(file);
  return true;
}

// Attribute values go into the message escaped, so that no setting can end an
// attribute early or add markup of its own.
std::string Escaped(std::string value) {
  EscapeXmlText(value);
  return value;
}

std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + Escaped(value) + "\"";
}

std::string RequestAttributes(const char* command, const char* dtd, const char* version, const std::string& id) {
  return Attribute("NAME", command) + Attribute("DTD", dtd) + Attribute("VERSION", version) + Attribute("ID", id);
}

// The name under which the backbone knows the service.
std::string RegisteredName(const CKolvitApp& app) {
  return app.nameSuffix.empty() ? app.serviceName : app.serviceName + ":" + app.nameSuffix;
}

void AddRegisterData(const CKolvitApp& app, CNode& request) {
  const std::string url = app.nameSuffix.empty() ? app.registeredAddress : kPartsOrderUrl;
  request.AddChild("DATA", "", "").AddChild("SERVICES", "", "").AddChild(
      "SERVICE", "",
      Attribute("NAME", RegisteredName(app)) + Attribute("COMMENT", app.comment) + Attribute("URL", url) +
          " ACCESS=\"all\" ADMINACCESS=\"\" ADMINURL=\"\" STATUS=\"new\"");
}

void AddMessageBody(const CKolvitApp& app, RegistrationMessage kind, CNode& command) {
  switch (kind) {
    case RegistrationMessage::Register:
      AddRegisterData(app, command.AddChild("REQUEST", "", RequestAttributes("AddService", "TroskNet", "1.0.0.0", app.requestId)));
      return;
    case RegistrationMessage::UnregisterByStatus:
      command.AddChild("REQUEST", "", RequestAttributes("AddService", "TroskNet", "1.0.0.0", app.requestId))
          .AddChild("DATA", "", "")
          .AddChild("SERVICES", "", "")
          .AddChild("SERVICE", "", Attribute("NAME", RegisteredName(app)) + " STATUS=\"deleted\"");
      return;
    case RegistrationMessage::Activate:
      command.AddChild("REQUEST", "", RequestAttributes("Activate", "TroskNet", "1.0.0.0", app.requestId));
      return;
    case RegistrationMessage::Remove:
      command.AddChild("REQUEST", "", RequestAttributes("RemoveService", "TroskNet", "1.0.0.0", app.requestId))
          .AddChild("DATA", "", "")
          .AddChild("SERVICE", "", Attribute("NAME", RegisteredName(app)));
      return;
    case RegistrationMessage::ClientMessage: {
      CNode& request =
          command.AddChild("REQUEST", "", RequestAttributes("SetMessage", "PartsCatalog", "1.4.0.0", app.requestId));
      request.AddChild("PARAM", "", Attribute("NAME", "CLIENT") + Attribute("VALUE", app.registeredAddress));
      request.AddChild("PARAM", "", Attribute("NAME", "MESSAGE") + Attribute("VALUE", app.comment));
      request.AddChild("PARAM", "", " NAME=\"BRAND_ID\" VALUE=\"\"");
      return;
    }
  }
}

void InsertAt(std::string& text, std::size_t position, const std::string& insertion) {
  text.insert(std::min(position, text.size()), insertion);
}

// Registration and withdrawal share this shape: the first message for the
// service itself unless NoServer is set, the suffixed parts-order name next.
using Procedure = bool (*)(CKolvitApp&);

bool RunForServiceAndSuffix(CKolvitApp& app, const std::string& settings_file, const std::string& service,
                            Procedure procedure) {
  if (!LoadRegistrationSettings(app, settings_file, service)) return false;
  std::string no_server;
  ReadSetting("CONNECT", "NoServer", no_server, settings_file);
  if (no_server.empty() || no_server[0] != '1') {
    if (!procedure(app)) return false;
  }
  if (AsciiUpper(service) == "ORDERSERVICEPARTS" && !app.bbBetrieb.empty()) {
    app.nameSuffix = app.bbBetrieb;
    if (!procedure(app)) return false;
  }
  return true;
}

bool RegisterAndActivate(CKolvitApp& app) {
  return SendAndEvaluate(app, RegistrationMessage::Register) && SendAndEvaluate(app, RegistrationMessage::Activate);
}

// A refused RemoveService falls back to AddService with STATUS="deleted".
// When both are refused, the second attempt's error is the one reported; when
// the fallback is accepted, the refusal is kept for the caller.
bool WithdrawAndActivate(CKolvitApp& app) {
  if (!SendAndEvaluate(app, RegistrationMessage::Remove)) {
    KolvitError refusal{app.errorCode, app.errorText};
    if (!SendAndEvaluate(app, RegistrationMessage::UnregisterByStatus)) return false;
    app.recoveredRefusal = std::move(refusal);
  }
  return SendAndEvaluate(app, RegistrationMessage::Activate);
}

// ZuvaRegClient's target: [BASIS] 10002 unchanged, else "http://" (with
// [DEFAULTS] Https "https://") + BACKBONE (of the user settings file, else of
// F) + "/" + the service path.
bool ClientTargetUrl(const std::string& settings_file, const std::string& service_path, std::string& url) {
  const std::string scheme = UseBackboneTls(settings_file);
  if (ReadSetting("BASIS", "10002", url, settings_file)) return true;
  std::string backbone;
  if (!ReadSetting("DEFAULTS", "BACKBONE", backbone, UserSettingsFile(settings_file)) &&
      !ReadSetting("DEFAULTS", "BACKBONE", backbone, settings_file)) {
    return false;
  }
  url = scheme + backbone + "/" + service_path;
  return FitsField(url);
}

}  // namespace

void CKolvitApp::SetError(const std::string& code, const std::string& text) {
  errorCode = code.substr(0, kErrorCodeCapacity - 1);
  errorText = text.substr(0, kErrorTextCapacity - 1);
}

bool CKolvitApp::Fail(const std::string& code, const std::string& text) {
  SetError(code, text);
  return false;
}

std::string UserSettingsFile(const std::string& settings_file) {
  std::string ini_path, ini_user;
  if (ReadSetting("VARIABLE", "INIUSER", ini_user, settings_file) &&
      ReadSetting("VARIABLE", "INI_PATH", ini_path, settings_file)) {
    return ini_path + ini_user;
  }
  return settings_file;
}

bool LoadRegistrationSettings(CKolvitApp& app, const std::string& settings_file, const std::string& service) {
  const auto missing = [&app](const std::string& what) { return app.Fail(kMissingSetting, what); };
  const auto read = [&settings_file](const char* section, const char* key, std::string& value) {
    return ReadSetting(section, key, value, settings_file);
  };
  app.nameSuffix.clear();
  app.bbBetrieb.clear();
  std::string value;
  if (!read("VARIABLE", "INI_PATH", value)) return missing("INI_PATH");

  // A name the fields cannot hold would be registered cut; refuse it instead.
  if (!FitsField(service)) return missing("Comment");
  app.serviceName = service;
  app.debugLevel = 0;
  // A value whose variable cannot be expanded is no suffix, not the text before the "%".
  if (!read("DEFAULTS", "BB_BETRIEB", app.bbBetrieb)) app.bbBetrieb.clear();
  if (read("DEFAULTS", "DMSDEBUG", value)) app.debugLevel = static_cast<unsigned char>(value[0]) - '0';
  app.answerFile = kAnswerFileName;

  if (!read("DEFAULTS", "BACKBONE", value)) return missing("BACKBONE");
  app.backboneUrl = UseBackboneTls(settings_file) + value + "/TroskNet.bb";
  if (!FitsField(app.backboneUrl)) return missing("BACKBONE");
  if (!read(service.c_str(), "Comment", app.comment)) return missing("Comment");
  std::string program, web_folder, port, server_name;
  if (!read(service.c_str(), "Prog", program)) return missing("Prog");
  if (!read("CONNECT", "ZuvaWeb", web_folder)) return missing("ZuvaWeb");

  const std::string conf_path = web_folder + "/conf/httpd.conf";
  if (!FindServerPort(conf_path, port)) return missing(conf_path);
  if (port.empty()) return missing("PORT");
  if (!read("VARIABLE", "SERVERNAME", server_name)) return missing("SERVERNAME");
  app.registeredAddress = "http://" + server_name + ":" + port + "/cgi-bin/" + program;
  if (!FitsField(app.registeredAddress)) return missing("SERVERNAME");

  LoadMessageLibrary(app, settings_file, 0);
  ProvideInitialize(UserSettingsFile(settings_file).c_str(), "INIMAIN");
  return true;
}

std::string SpreadForDisplay(std::string text) {
  const std::size_t id = text.find("ID=");
  if (id != std::string::npos) InsertAt(text, id + 9, std::string(21, ' '));
  const std::size_t url = text.find("URL");
  if (url != std::string::npos && url > 0) InsertAt(text, url - 1, "\n");
  const std::size_t all = text.find("all");
  if (all != std::string::npos) InsertAt(text, all + 4, "\n");
  return text;
}

void BuildRegistrationMessage(CKolvitApp& app, RegistrationMessage kind) {
  app.requestId = "1.2";
  OwnCZuvaXml message;
  CNode& envelope = message.root.AddChild("MESSAGE", "", " DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"");
  AddMessageBody(app, kind, envelope.AddChild("COMMAND", "", ""));
  message.GetText(app.requestText);
  if (app.debugLevel != 0) {
    ShowDebugMessage(app, kind == RegistrationMessage::Register ? SpreadForDisplay(app.requestText) : app.requestText);
  }
}

bool SendAndEvaluate(CKolvitApp& app, RegistrationMessage kind) {
  BuildRegistrationMessage(app, kind);
  BackboneErrorRecord error;
  if (PostToBackbone(kKolvitAgent, app.backboneUrl, "", "", app.requestText, app.answerFile, error) != 0) {
    return app.Fail(error.code, error.text);
  }
  return EvaluateBackboneAnswer(app, app.answerFile);
}

bool RegisterService(CKolvitApp& app, const std::string& settings_file, const std::string& service) {
  return RunForServiceAndSuffix(app, settings_file, service, RegisterAndActivate);
}

bool UnregisterService(CKolvitApp& app, const std::string& settings_file, const std::string& service) {
  return RunForServiceAndSuffix(app, settings_file, service, WithdrawAndActivate);
}

bool RegisterClient(CKolvitApp& app, const std::string& settings_file, bool on, const std::string& service_path) {
  std::string url;
  if (!ClientTargetUrl(settings_file, service_path, url)) {
    return app.Fail(kClientFailure, ProviderText(KOLVIT_TEXT_NO_TARGET));
  }
  app.backboneUrl = url;
  app.answerFile = kAnswerFileName;
  std::string host;
  if (!platform::GetHostName(host)) {
    return app.Fail(kClientFailure, ProviderText(KOLVIT_TEXT_NO_HOST) + " IP");
  }
  app.registeredAddress = host;
  app.comment = on ? "1" : "0";
  return SendAndEvaluate(app, RegistrationMessage::ClientMessage);
}
