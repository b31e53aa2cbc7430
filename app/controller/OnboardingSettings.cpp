/*
 * Keeps the setup window's progress directly in settings, with no cached copy, so every read sees
 * the latest stored value. A missing completion flag reads as false. The resume page is optional:
 * it is absent until set and again after removeResumePage.
 */
#include "app/controller/OnboardingSettings.hpp"

namespace murmurquill {
namespace {

constexpr const char *kOnboardingCompleteKey = "onboardingComplete";
constexpr const char *kOnboardingResumePageKey = "onboardingResumePage";

} // namespace

OnboardingSettings::OnboardingSettings(std::shared_ptr<platform::Settings> settings)
    : settings_(std::move(settings)) {}

std::set<std::string> OnboardingSettings::settingsKeys() {
  return {kOnboardingCompleteKey, kOnboardingResumePageKey};
}

bool OnboardingSettings::onboardingComplete() const {
  return settings_->boolOrFalse(kOnboardingCompleteKey);
}

void OnboardingSettings::setOnboardingComplete(bool complete) {
  settings_->setBool(kOnboardingCompleteKey, complete);
}

std::optional<std::int64_t> OnboardingSettings::resumePage() const {
  return settings_->intValue(kOnboardingResumePageKey);
}

void OnboardingSettings::setResumePage(std::int64_t page) {
  settings_->setInt(kOnboardingResumePageKey, page);
}

void OnboardingSettings::removeResumePage() { settings_->remove(kOnboardingResumePageKey); }

} // namespace murmurquill
