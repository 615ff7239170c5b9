#include "flowmanager/blocks/icons.h"

namespace flowmanager::blocks {

// A picture frame with a mountain, the sun and a spark of generation.
const std::string_view kGenImageIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke="currentColor" stroke-width="64" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M640 160H224a64 64 0 0 0-64 64v576a64 64 0 0 0 64 64h576a64 64 0 0 0 64-64V384"/>)"
    R"(<path d="M160 736l224-224 160 160 96-96 224 224"/><circle cx="352" cy="352" r="64"/>)"
    R"(<path d="M800 96v160M720 176h160"/></svg>)";

// A door frame with an arrow coming in from the left.
const std::string_view kInputIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke="currentColor" stroke-width="64" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M560 192h256a64 64 0 0 1 64 64v512a64 64 0 0 1-64 64H560"/>)"
    R"(<path d="M144 512h512"/><path d="M496 352l160 160-160 160"/></svg>)";

// A door frame with an arrow leaving to the right.
const std::string_view kOutputIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke="currentColor" stroke-width="64" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M464 192H208a64 64 0 0 0-64 64v512a64 64 0 0 0 64 64h256"/>)"
    R"(<path d="M368 512h512"/><path d="M720 352l160 160-160 160"/></svg>)";

// A chip with a speech bubble: a model that talks.
const std::string_view kLLMIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke="currentColor" stroke-width="64" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<rect x="192" y="192" width="640" height="480" rx="96"/>)"
    R"(<path d="M352 672l-96 160 224-160"/><path d="M352 400h320"/><path d="M352 528h192"/></svg>)";

// A speech bubble with three lines of text.
const std::string_view kEmitIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke="currentColor" stroke-width="64" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M224 192h576a64 64 0 0 1 64 64v384a64 64 0 0 1-64 64H448L288 848V704h-64a64 64 0 0 1-64-64V256a64 64 0 0 1 64-64z"/>)"
    R"(<path d="M320 352h384"/><path d="M320 448h384"/><path d="M320 544h224"/></svg>)";

// An arrow bending back to the left.
const std::string_view kUndoIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke="currentColor" stroke-width="64" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M352 224L160 416l192 192"/>)"
    R"(<path d="M160 416h448a224 224 0 0 1 0 448H384"/></svg>)";

// A function sign between braces.
const std::string_view kExpressionIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke="currentColor" stroke-width="64" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M288 160c-96 0-96 64-96 160s-64 192-96 192c32 0 96 96 96 192s0 160 96 160"/>)"
    R"(<path d="M736 160c96 0 96 64 96 160s64 192 96 192c-32 0-96 96-96 192s0 160-96 160"/>)"
    R"(<path d="M576 320c-64-32-128 0-128 96v288c0 96-64 128-128 96"/><path d="M384 480h224"/></svg>)";

// A tag with a hole, and a branching arrow below it.
const std::string_view kLabelIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke="currentColor" stroke-width="64" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M160 160h320l384 384-320 320-384-384z"/><circle cx="320" cy="320" r="48"/></svg>)";

// A page with three highlighted spans (blue, red, green) and an arrow to a
// panel of three items in the same colours.
const std::string_view kExtractIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" fill="none" stroke-width="48" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<rect x="96" y="128" width="448" height="768" rx="48" stroke="currentColor"/>)"
    R"(<path d="M176 288h288" stroke="#2f6fde"/><path d="M176 512h288" stroke="#d6453d"/><path d="M176 736h288" stroke="#2f9e55"/>)"
    R"(<path d="M592 512h128m-48-48 48 48-48 48" stroke="currentColor"/>)"
    R"(<rect x="768" y="256" width="160" height="512" rx="32" stroke="currentColor"/>)"
    R"(<circle cx="848" cy="352" r="32" fill="#2f6fde"/><circle cx="848" cy="512" r="32" fill="#d6453d"/><circle cx="848" cy="672" r="32" fill="#2f9e55"/></svg>)";

}  // namespace flowmanager::blocks
