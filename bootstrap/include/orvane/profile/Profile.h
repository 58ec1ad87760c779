#pragma once
// Profile: one profile's details as they travel between the commands and the profile manager.

#include <string>

namespace Orvane {
namespace Data {

/// A plain copyable record of twelve texts, all empty when made. It is never stored whole:
/// its fields go to "profile.db", "profile.vr", "profile.png" and the profile's own peer
/// record.
class Profile {
public:
    /// Every field empty.
    Profile();

    /// The profile's name, also the name of its folder.
    const std::string& getProfileName() const { return _profileName; }
    void setProfileName(const std::string& value) { _profileName = value; }
    /// The password text, also the key of "profile.db".
    const std::string& getPassword() const { return _password; }
    void setPassword(const std::string& value) { _password = value; }
    /// The question for password recovery.
    const std::string& getSecretQn() const { return _secretQn; }
    void setSecretQn(const std::string& value) { _secretQn = value; }
    /// The answer to the secret question.
    const std::string& getSecretAns() const { return _secretAns; }
    void setSecretAns(const std::string& value) { _secretAns = value; }
    /// The name shown to the owner and to peers.
    const std::string& getDisplayName() const { return _displayName; }
    void setDisplayName(const std::string& value) { _displayName = value; }
    /// The path of a picture offered for the profile (input only).
    const std::string& getProfileImage() const { return _profileImage; }
    void setProfileImage(const std::string& value) { _profileImage = value; }
    /// The password hint, readable without the password.
    const std::string& getHint() const { return _hint; }
    void setHint(const std::string& value) { _hint = value; }
    /// The owner's e-mail address.
    const std::string& getEmail() const { return _email; }
    void setEmail(const std::string& value) { _email = value; }
    /// Free text.
    const std::string& getLocation() const { return _location; }
    void setLocation(const std::string& value) { _location = value; }
    /// A date pattern of the POCO date formatter ("%d-%m-%Y").
    const std::string& getDateFormat() const { return _dateFormat; }
    void setDateFormat(const std::string& value) { _dateFormat = value; }
    /// The profile's folder (output only).
    const std::string& getProfileRoot() const { return _profileRoot; }
    void setProfileRoot(const std::string& value) { _profileRoot = value; }
    /// The token that lets the identity service recreate the profile.
    const std::string& getRecoveryToken() const { return _recoveryToken; }
    void setRecoveryToken(const std::string& value) { _recoveryToken = value; }

private:
    std::string _profileName;
    std::string _password;
    std::string _secretQn;
    std::string _secretAns;
    std::string _displayName;
    std::string _profileImage;
    std::string _hint;
    std::string _email;
    std::string _location;
    std::string _dateFormat;
    std::string _profileRoot;
    std::string _recoveryToken;
};

}  // namespace Data
}  // namespace Orvane
