// Cutting texts for previews without splitting a character.
#pragma once

#include "base/utf8.h"

namespace flowmanager {

using base::CutUtf8;
using base::Preview;

}  // namespace flowmanager
