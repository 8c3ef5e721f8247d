#pragma once
// Launching the application when the user logs in.

#include <QString>

namespace qv {

class LoginItem {
public:
  // Numbered as the settings code reports them. RequiresApproval never occurs on Linux.
  enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

  virtual ~LoginItem() = default;
  virtual Status status() const = 0;
  // Each returns an empty text on success, else the reason.
  virtual QString registerItem() = 0;
  virtual QString unregisterItem() = 0;
};

// An XDG autostart entry "<autostartFolder>/quorvel.desktop" (the folder is "autostart" in
// the config folder) that starts `executable`.
// Enabled while the entry exists and is not hidden; NotFound when the executable is gone
// (the entry would start nothing).
class XdgAutostartLoginItem final : public LoginItem {
public:
  XdgAutostartLoginItem(QString autostartFolder, QString executable);

  Status status() const override;
  QString registerItem() override;
  QString unregisterItem() override;
  QString entryPath() const;

private:
  QString m_folder;
  QString m_executable;
};

}  // namespace qv
