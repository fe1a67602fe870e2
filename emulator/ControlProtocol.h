#pragma once

// The control channel's line format, shared by the emulator and its clients.
//
// A request is one line of words separated by single spaces; a word may hold any byte,
// written as %XX when it is a space, '%', a control character or not ASCII. The answer
// is "ok" followed by words, or "error " followed by a message. "log" answers
// "ok <count>" and then <count> lines "<seq> <node> <monotonic ns> <hex bytes>".

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace emulator {

// What the open files of a node are doing, so that a test can wait until a reader is
// really blocked in the emulator before it acts.
struct OpenFiles {
  std::size_t open = 0;
  std::size_t blockedReads = 0;  // read() calls waiting for a report
  std::size_t polls = 0;         // files that have asked for poll notices
  std::size_t stalledWrites = 0;  // write() calls held by a device whose writes stall
  std::size_t opened = 0;        // open() calls ever, closed files too
};

// The line the emulator prints, followed by the socket's path, once it serves.
inline constexpr char kReadyAnnouncement[] = "control socket: ";

// The clock of the log's timestamps: CLOCK_MONOTONIC in nanoseconds, the same in every
// process of the machine, so a client can place its own moments among the log's.
std::uint64_t MonotonicNs();

std::string EncodeWord(const std::string& word);
std::optional<std::string> DecodeWord(const std::string& encoded);
std::string EncodeLine(const std::vector<std::string>& words);
// Splits and decodes a line; nullopt when an escape is malformed.
std::optional<std::vector<std::string>> DecodeLine(const std::string& line);

std::string HexBytes(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& hex);

// "key=value" words into a map; a word without '=' is a key with an empty value.
std::map<std::string, std::string> KeyValues(const std::vector<std::string>& words, std::size_t first);

}  // namespace emulator
