// The kinds' icons: one SVG document each, 1024 by 1024 units, drawn in the
// current text colour so they follow the page's theme.
#pragma once

#include <string_view>

namespace flowmanager::blocks {

extern const std::string_view kGenImageIcon;

extern const std::string_view kInputIcon;
extern const std::string_view kOutputIcon;
extern const std::string_view kLLMIcon;
extern const std::string_view kEmitIcon;
extern const std::string_view kUndoIcon;
extern const std::string_view kExpressionIcon;

extern const std::string_view kLabelIcon;
extern const std::string_view kExtractIcon;

}  // namespace flowmanager::blocks
