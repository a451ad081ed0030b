#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/backbone_sites.h"
#include "testsupport/testsupport.h"

extern char** environ;

namespace {

// A script of tools/backbone/ in the source tree; found beside this file when
// the test runs without ZUVA_SOURCE_DIR.
std::string BackboneTool(const std::string& name) {
  std::string source = testsupport::SourceDir();
  if (source.empty()) {
    const std::string here = __FILE__;
    source = here.substr(0, here.rfind("/toolkit/"));
  }
  return source + "/tools/backbone/" + name;
}

// The stand-in backbone as a child process, listening on the port it prints first.
class BackboneServer {
 public:
  BackboneServer(const std::string& data, const std::vector<std::string>& tls_args) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"python3", BackboneTool("backbone.py"), "--data", data};
    args.insert(args.end(), tls_args.begin(), tls_args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::FILE* stream = fdopen(out[0], "r");
    char line[64] = {};
    if (stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr) std::sscanf(line, "PORT %d", &port_);
    if (stream != nullptr) std::fclose(stream);
  }
  ~BackboneServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  BackboneServer(const BackboneServer&) = delete;
  BackboneServer& operator=(const BackboneServer&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The program's sites, ended when the program ends.
struct Sites {
  testsupport::TempDir folder;
  bool certificatesMade = false;
  std::map<std::string, std::unique_ptr<BackboneServer>> servers;
};

Sites& AllSites() {
  static Sites sites;
  return sites;
}

}  // namespace

std::string TestCertificateFolder() {
  Sites& sites = AllSites();
  const std::string folder = sites.folder.Path("certificates");
  if (!sites.certificatesMade) {
    testsupport::RunOptions options;
    options.args = {"python3", BackboneTool("tls_certificates.py"), folder};
    const char* path = std::getenv("PATH");
    sites.certificatesMade =
        testsupport::RunProgram("/usr/bin/env", {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}}, "", options)
            .exitCode == 0;
  }
  return folder;
}

BackboneSite TestBackboneSite(const std::string& name) {
  Sites& sites = AllSites();
  const std::string data = sites.folder.Path(name);
  auto& server = sites.servers[name];
  if (!server) {
    testsupport::WriteFileBytes(data + "/.keep", "");
    std::vector<std::string> tls_args;
    if (name != "plain") {
      const std::string certificates = TestCertificateFolder();
      tls_args = {"--cert", certificates + "/" + name + ".pem", "--key", certificates + "/" + name + ".key"};
    }
    server = std::make_unique<BackboneServer>(data, tls_args);
  }
  return {server->port(), data};
}

bool ClientHonoursCaFile() { return true; }

bool MachineProxyFollowsEnvironment() { return false; }
