// Linux: SRV records through the C library's resolver (libresolv), which reads
// /etc/resolv.conf as every other program on the machine does.
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dns_srv.h"

namespace quorlan::platform {

namespace {

// Asks the C library's resolver for a name's SRV records and turns the answer into targets with
// priority, weight, port and host, which OrderServiceTargets then arranges. A step that fails for
// the whole lookup ends it with a text in its failure field, and the resolver's own error codes
// get their wording here. A single record that cannot be used is skipped, so the others still
// count.
std::string ResolverFailure(int code) {
  switch (code) {
    case HOST_NOT_FOUND:
      return "the name does not exist in DNS";
    case NO_DATA:
      return "the name has no SRV record";
    case TRY_AGAIN:
      return "no DNS server answered";
    default:
      return "the DNS server refused the query";
  }
}

}  // namespace

ServiceLookup LookUpServiceTargets(const std::string& name) {
  ServiceLookup lookup;
  // A resolver state of this call's own: res_query's global one is not safe across threads.
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) {
    lookup.failure = "the resolver's configuration (/etc/resolv.conf) cannot be read";
    return lookup;
  }
  // A DNS message over TCP has a 16-bit length, so 65535 bytes hold the largest possible answer.
  std::vector<unsigned char> answer(65535);
  const int length = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                                static_cast<int>(answer.size()));
  // The code lives in the resolver state, so it is copied out before the state is closed.
  const int code = state.res_h_errno;
  res_nclose(&state);
  if (length < 0) {
    lookup.failure = ResolverFailure(code);
    return lookup;
  }
  ns_msg message;
  if (ns_initparse(answer.data(), length, &message) != 0) {
    lookup.failure = "the DNS answer cannot be read";
    return lookup;
  }
  std::vector<ServiceTarget> targets;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) continue;
    // The answer section can hold other types too, such as CNAME. Seven bytes is the least an SRV
    // record needs: two each for priority, weight and port, and one for the shortest name, the
    // root.
    if (ns_rr_type(record) != ns_t_srv || ns_rr_rdlen(record) < 7) continue;
    const unsigned char* data = ns_rr_rdata(record);
    ServiceTarget target;
    target.priority = ns_get16(data);
    target.weight = ns_get16(data + 2);
    target.port = ns_get16(data + 4);
    char host[NS_MAXDNAME];
    // A name may be compressed into a pointer to earlier bytes, hence the bounds of the whole
    // message.
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, host, sizeof host) < 0) {
      continue;
    }
    target.host = host;
    while (!target.host.empty() && target.host.back() == '.') target.host.pop_back();
    if (target.host.empty()) continue;  // "." : the domain says it offers no such service
    targets.push_back(std::move(target));
  }
  lookup.targets = OrderServiceTargets(std::move(targets));
  if (lookup.targets.empty()) lookup.failure = "the name has no SRV record";
  return lookup;
}

}  // namespace quorlan::platform
