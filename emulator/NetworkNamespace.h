#pragma once

// Network namespaces of a test's or the benchmark's own (ip netns), so that traffic to
// hosts that do not answer, and to resolvers that never reply, stays inside them.

#include <optional>
#include <string>
#include <vector>

namespace emulator {

// Why network namespaces cannot be made here (they need root and iproute2's ip), or
// nullopt.
std::optional<std::string> NetworkNamespacesUnavailableReason();

// A named network namespace with its loopback up, deleted with everything in it (its
// end of a veth pair too) when the object goes. Throws std::runtime_error when it
// cannot be made.
class NetworkNamespace {
 public:
  explicit NetworkNamespace(const std::string& prefix);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& Name() const { return name_; }

  // Runs "ip -n NAME" with the arguments; throws when ip fails.
  void Ip(const std::vector<std::string>& arguments) const;
  // Writes a sysctl of the namespace ("net/ipv4/icmp_echo_ignore_all").
  void SetSysctl(const std::string& key, const std::string& value) const;
  // The resolver configuration that programs started through Exec() read instead of
  // /etc/resolv.conf.
  void SetResolverConfig(const std::string& text);
  // The words that start a program inside the namespace: "ip netns exec NAME".
  std::vector<std::string> Exec() const;

  // The calling thread inside the namespace for as long as it lives; sockets made and
  // threads started meanwhile stay in it. Throws when the thread cannot move.
  class Entered {
   public:
    explicit Entered(const NetworkNamespace& space);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    int previous_ = -1;
  };

 private:
  std::string name_;
  bool resolverConfig_ = false;
};

// Joins two namespaces with a veth pair, each end up with its address ("192.0.2.1/24").
void LinkNamespaces(const NetworkNamespace& near, const std::string& nearAddress, const NetworkNamespace& far,
                    const std::string& farAddress);

}  // namespace emulator
