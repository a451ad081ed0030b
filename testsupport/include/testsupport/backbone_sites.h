// The stand-in backbones (tools/backbone/backbone.py) that the backbone
// client's tests post to. On Linux the test program starts them itself; a
// Windows test program under wine cannot start a Linux program, so there ctest
// starts them before it (tools/backbone/backbone_fixture.py) and lists them in
// backbone-sites/sites.txt of the build tree.
#pragma once
#include <string>

struct BackboneSite {
  int port = 0;      // 0 when the site could not be started or found
  std::string data;  // its data folder: scripted answers and requests.log
};

// "plain" (http), or behind TLS with the certificate of that name: "trusted",
// "other-host", "expired", "untrusted". The same site for every call.
BackboneSite TestBackboneSite(const std::string& name);

// The folder of the sites' certificates, with ca.pem of the test authority.
std::string TestCertificateFolder();

// Whether the client can trust the authorities of a CA file instead of the
// system's (WinHTTP cannot).
bool ClientHonoursCaFile();

// Whether the system's own proxy setting may come from the http_proxy
// variable: wine's WinHTTP reads it there when its registry names none.
bool MachineProxyFollowsEnvironment();
