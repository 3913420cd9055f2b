// Which proxy the updater and the export agent use, and where that setting came from.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/http/http_proxy.h"
#include "common/ini_file.h"
#include "common/ini_settings.h"
#include "platform/system_proxy.h"

namespace quorlan {

struct ProxyChoice {
  enum class Source {
    kNone,     // nothing configured: straight to the servers
    kIniFile,  // QuorlanHollwick.ini [Network], "direct" included
    kSystem,   // the machine's setting (WinHTTP, or https_proxy on Linux)
  };
  Source source = Source::kNone;
  // The system setting's origin ("WinHTTP", "https_proxy") when source is kSystem.
  std::string origin;
  // What the requests use; no URL when they go direct.
  ProxySettings settings;
  // A value that could not be used (the proxy then is none), for a log line; never holds
  // the password.
  std::string problem;
};

// The first that applies: the Network section of the installation-root QuorlanHollwick.ini
// (its Proxy key, "direct" forcing no proxy), the system's setting, none. The password is
// unprotected when stored protected and taken as it stands otherwise.
ProxyChoice ChooseProxy(const IniFile& root_ini,
                        const std::optional<platform::SystemProxySetting>& system);

// The log line that names the proxy in use and where it came from, in German for the
// updater and in English for the export agent; empty when nothing is configured. User
// information shows as "***@"; the password never shows.
std::string ProxyLogLineGerman(const ProxyChoice& choice);
std::string ProxyLogLineEnglish(const ProxyChoice& choice);

}  // namespace quorlan
