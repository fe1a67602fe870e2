#pragma once

// A flood of forged ICMP echo replies, for the tests and the benchmark, inside a
// network namespace of theirs: what any host on the network can send a machine that
// pings, at the rate the kernel takes it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace emulator {

// Made on a thread inside the namespace (NetworkNamespace::Entered); its threads stay
// there. It listens on loopback for echo requests, and floods the sender of the latest
// one with replies that carry that request's identifier and sequence, as a host on its
// path can (so that they pass every filter a receiver can set on them), and a payload
// not its own (so that none of them counts as an answer), from threads of its own,
// until it goes or for `limit` from the first request. Needs CAP_NET_RAW; Ready() says
// whether it has it.
class IcmpFlood {
 public:
  IcmpFlood(int family, int threads, std::chrono::steady_clock::duration limit);
  ~IcmpFlood();
  IcmpFlood(const IcmpFlood&) = delete;
  IcmpFlood& operator=(const IcmpFlood&) = delete;

  bool Ready() const { return fd_ >= 0; }
  // From the first request seen until the limit.
  bool Flooding() const { return flooding_; }
  long long Sent() const { return sent_; }
  long long RequestsSeen() const { return requests_; }

 private:
  void Sniff();
  void Send();
  std::vector<std::uint8_t> Reply();

  const int family_;
  const int threads_;
  const std::chrono::steady_clock::duration limit_;
  std::chrono::steady_clock::time_point end_;  // set before the senders start
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<std::uint8_t> reply_;  // the latest request's forged reply
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> flooding_{false};
  std::atomic<long long> sent_{0};
  std::atomic<long long> requests_{0};
  std::thread sniffer_;
  std::vector<std::thread> senders_;
};

}  // namespace emulator
