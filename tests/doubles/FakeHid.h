#pragma once

// A HID controller and devices in memory: the test plugs and unplugs devices, every
// report written is recorded per device, and reports are delivered on demand.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeEventLoop.h"
#include "platform/HidController.h"

namespace fakes {

using Bytes = std::vector<std::uint8_t>;

// One plugged-in device, shared by every object the controller hands out for it.
struct PluggedDevice {
  PluggedDevice(std::string productString, std::uint16_t outputReportLength)
      : product(std::move(productString)), outputLength(outputReportLength) {}
  std::string product;
  std::uint16_t outputLength;
  std::string node = "/dev/hidraw-fake";
  bool plugged = true;
  // Another instance on the machine feeds it, and who that is as the system tells.
  bool fedElsewhere = false;
  std::string otherFeeder;
  std::vector<Bytes> writes;
};

class FakeHidDevice : public platform::HidDevice {
 public:
  explicit FakeHidDevice(std::shared_ptr<PluggedDevice> device) : device_(std::move(device)) {}

  const std::string& ProductString() const override { return device_->product; }
  std::uint16_t OutputReportByteLength() override { return device_->outputLength; }
  std::string Node() const override { return device_->node; }
  void WriteReport(const std::uint8_t* report, std::size_t length) override {
    if (released || !device_->plugged) return;
    device_->writes.emplace_back(report, report + length);
  }
  void WriteHeartbeat(const std::uint8_t* report, std::size_t length, HeartbeatNow now) override {
    if (released || !device_->plugged) return;
    WriteReport(report, length);
    heartbeatNow = std::move(now);
  }
  void StopStandingIn() override { heartbeatNow = nullptr; }
  // Every report handed over is recorded, also while the device stands by: the tests
  // see whether the program wrote while it should not have.
  platform::Feeding TryToFeed() override {
    ++feedTries;
    if (!feeds && device_->fedElsewhere) return platform::Feeding::StandsBy;
    feeds = true;
    return platform::Feeding::Feeds;
  }
  std::string OtherFeeder() const override { return feeds ? std::string() : device_->otherFeeder; }
  platform::WriteOutcome AwaitWrites(std::chrono::milliseconds) override {
    if (released || !device_->plugged) return {platform::WriteOutcome::Status::Refused, 0};
    return {};
  }
  const std::shared_ptr<PluggedDevice>& Device() const { return device_; }

  bool checkedOut = false;
  bool released = false;
  bool feeds = false;
  int feedTries = 0;
  // What the device's writer would send in place of a late heartbeat; empty when it
  // may not stand in.
  HeartbeatNow heartbeatNow;

 private:
  std::shared_ptr<PluggedDevice> device_;
};

class FakeHidController : public platform::HidController {
 public:
  explicit FakeHidController(FakeEventLoop& loop) : loop_(loop) {}

  // Plugs a device; Change() then raises the device change.
  std::shared_ptr<PluggedDevice> Plug(const std::string& product, std::uint16_t outputLength = 65) {
    auto device = std::make_shared<PluggedDevice>(product, outputLength);
    list_.push_back(std::make_shared<FakeHidDevice>(device));
    return device;
  }
  void Unplug(const std::shared_ptr<PluggedDevice>& device) {
    device->plugged = false;
    std::erase_if(list_, [&](const auto& object) { return object->Device() == device; });
  }
  void Change() {
    if (OnDeviceChange) OnDeviceChange();
  }

  // Hands a report from the device to the data event, as the reader of a checked-out
  // object would; false when no object of that device is being read.
  bool Deliver(const std::shared_ptr<PluggedDevice>& device, std::uint8_t reportId, const Bytes& data) {
    for (auto& object : lent) {
      if (object->Device() == device && !object->released && device->plugged && OnDeviceData) {
        OnDeviceData(*object, reportId, data.data(), data.size());
        return true;
      }
    }
    return false;
  }

  void Start() override {
    loop_.Post([this] { Change(); });
  }
  void Enumerate() override {
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (OnEnumerate && !OnEnumerate(*list_[i], static_cast<int>(i))) break;
    }
  }
  std::shared_ptr<platform::HidDevice> CheckOutByIndex(int index) override {
    auto object = list_.at(static_cast<std::size_t>(index));
    object->checkedOut = true;
    lent.push_back(object);
    return object;
  }
  void CheckIn(const std::shared_ptr<platform::HidDevice>& device) override {
    auto* returned = static_cast<FakeHidDevice*>(device.get());
    returned->released = true;
    // A returned object is replaced in the list by a fresh one while its device stays.
    for (auto& object : list_) {
      if (object.get() == returned) object = std::make_shared<FakeHidDevice>(returned->Device());
    }
  }

  // Every object ever checked out, in order.
  std::vector<std::shared_ptr<FakeHidDevice>> lent;

 private:
  FakeEventLoop& loop_;
  std::vector<std::shared_ptr<FakeHidDevice>> list_;
};

}  // namespace fakes
