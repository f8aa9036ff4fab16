// korvexctl's layout and user.
#include "tools/tool_layout.h"

#include "platform/privileges.h"
#include "tools/db_access.h"

namespace korvex {

// The layout is returned only after the switch to the directory's owner has succeeded. The error
// text from BecomeOwnerOf becomes the ToolError message.
Layout EnterLayout(const std::string& dir) {
  Layout layout = ResolveLayout(dir);
  std::string error;
  if (!BecomeOwnerOf(layout.programDir, error)) throw ToolError(error);
  return layout;
}

}  // namespace korvex
