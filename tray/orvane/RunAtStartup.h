#pragma once
// The log-on start and the maker's stored values of the tray program.

#include <string>

/// The product and company of the maker's key.
extern const char* const REGISTRY_PRODUCT;
extern const char* const REGISTRY_COMPANY;

/// Writes the log-on value (the autostart entry that runs "launcher" of `programFolder`
/// with "/nobrowser") when `enable`, else deletes it.
void SetRunAtStartup(bool enable, const std::string& programFolder);
/// Whether the log-on value is present.
bool GetRunAtStartup();
/// The maker's "ShareApp": the share application the runner names (`found`), written when it
/// is one; "none" is written only over an absent value or "none".
void CheckShareApp(const std::string& found);
/// The maker's "HomePageURL" and "Location" (the program folder with a trailing "/").
void WriteLocation(const std::string& homePageURL, const std::string& programFolder);
