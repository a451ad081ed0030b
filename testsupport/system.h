// The few steps of the test fixtures that differ between Linux and Windows;
// testsupport/posix and testsupport/win32 implement them, the build picks one.
#pragma once
#include <string>

namespace testsupport {

// A fresh folder below $TMPDIR or /tmp (Windows: the user's temporary
// folder), with "/" as the separator; "" when it cannot be made.
std::string CreateTempFolder();

// Environment variables of the test process, as getenv and the platform
// layer see them.
void SetVariable(const std::string& name, const std::string& value);
void UnsetVariable(const std::string& name);

// Whether a program started with SYSTEMDRIVE keeps it (see Sandbox::MovesDriveRoot).
bool ChildrenKeepSystemDrive();

}  // namespace testsupport
