#pragma once

#include "app/controller/OnboardingProgress.hpp"
#include "platform/services/Settings.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace murmurquill {

// The setup window's progress as the "onboardingComplete" and "onboardingResumePage"
// settings hold it. Main thread only.
class OnboardingSettings final : public OnboardingProgress {
public:
  explicit OnboardingSettings(std::shared_ptr<platform::Settings> settings);

  // The settings keys this part reads and writes.
  static std::set<std::string> settingsKeys();

  bool onboardingComplete() const override;
  void setOnboardingComplete(bool complete) override;
  std::optional<std::int64_t> resumePage() const override;
  void setResumePage(std::int64_t page) override;
  void removeResumePage() override;

private:
  std::shared_ptr<platform::Settings> settings_;
};

} // namespace murmurquill
