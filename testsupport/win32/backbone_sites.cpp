#include <sstream>
#include <string>

#include "testsupport/backbone_sites.h"
#include "platform/dynlib.h"
#include "testsupport/testsupport.h"

namespace {

// The Linux folders of the sites file, as the Windows program sees them: through drive Z:.
std::string OnDriveZ(const std::string& linux_path) { return "Z:" + linux_path; }

// Written by ctest's fixture (cmake/Windows.cmake) before the test starts.
std::string SitesFile() { return testsupport::BuildDir() + "/backbone-sites/sites.txt"; }

}  // namespace

BackboneSite TestBackboneSite(const std::string& name) {
  const std::string file = SitesFile();
  if (file.empty() || !testsupport::FileExists(file)) return {};
  std::istringstream lines(testsupport::ReadFileBytes(file));
  std::string site, data;
  int port = 0;
  while (lines >> site >> port >> data) {
    if (site == name) return {port, OnDriveZ(data)};
  }
  return {};
}

std::string TestCertificateFolder() {
  const std::string file = SitesFile();
  return file.substr(0, file.find_last_of("/\\")) + "/certificates";
}

bool ClientHonoursCaFile() { return false; }

bool MachineProxyFollowsEnvironment() {
  platform::DynamicLibrary ntdll;
  return ntdll.Load("ntdll.dll") && ntdll.Symbol("wine_get_version") != nullptr;
}
