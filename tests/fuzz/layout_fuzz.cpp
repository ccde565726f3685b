// Feeds arbitrary text to the layout reader and the form builder. Every input
// must either build (here: reach the point of making the window) or fail with
// a LayoutError that names a real place, leaving no field of the form bound.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "layout_reader.hpp"
#include "u_teiler.hpp"

namespace {

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The place in "TF_TEILER:LINE:COLUMN: message" must lie within the text.
void CheckPlace(const toolkit::LayoutError& error, std::string_view text) {
    const std::string message = error.what();
    Require(message.rfind("TF_TEILER:", 0) == 0, "the message names the description");
    const toolkit::SourcePos pos = error.Pos();
    const auto lines = std::ranges::count(text, '\n') + 1;
    Require(pos.line >= 1 && pos.line <= lines, "the line lies within the text");
    Require(pos.column >= 1 && static_cast<std::size_t>(pos.column) <= text.size() + 1,
            "the column lies within the text");
    const std::string place =
        "TF_TEILER:" + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": ";
    Require(message.rfind(place, 0) == 0 && message.size() > place.size(),
            "the message gives the place and a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Tf_teiler form;
    try {
        form.LoadLayout(Tf_teiler::Class(), "TF_TEILER", text);
    } catch (const toolkit::LayoutError& error) {
        CheckPlace(error, text);
        Require(form.BitBtn1 == nullptr && form.b_berechnen == nullptr && form.e_zahl == nullptr &&
                    form.Label1 == nullptr && form.Label2 == nullptr && form.Label3 == nullptr &&
                    form.lb_teiler == nullptr && form.Controls().empty(),
                "a faulty description binds nothing");
        return 0;
    } catch (const std::logic_error&) {
        // A sound description got as far as making the window, which needs a
        // windowing system this fuzzer does not start.
        Require(form.Controls().empty(), "no controls before the window exists");
    }
    return 0;
}
