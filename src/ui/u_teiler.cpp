/*
 * Joins the main window to the divisor listing. Class() builds, on its first call, the table that
 * pairs control and handler names with the form's members. The click handler wraps the entry and
 * the list box in a WindowControls and passes it to listing::ListDivisors, which works on the
 * ListingControls interface and so needs no toolkit types.
 */
#include "u_teiler.hpp"

#include "divisor_listing.hpp"

Tf_teiler* f_teiler = nullptr;

const toolkit::FormClass& Tf_teiler::Class() {
    static const toolkit::FormClass kClass =
        toolkit::FormClass("Tf_teiler")
            .Field("BitBtn1", &Tf_teiler::BitBtn1)
            .Field("b_berechnen", &Tf_teiler::b_berechnen)
            .Field("e_zahl", &Tf_teiler::e_zahl)
            .Field("Label1", &Tf_teiler::Label1)
            .Field("Label2", &Tf_teiler::Label2)
            .Field("Label3", &Tf_teiler::Label3)
            .Field("lb_teiler", &Tf_teiler::lb_teiler)
            .Handler("b_berechnenClick", &Tf_teiler::b_berechnenClick);
    return kClass;
}

namespace {

// The window's controls as the listing sees them.
class WindowControls : public listing::ListingControls {
public:
    WindowControls(const toolkit::TEdit& entry, toolkit::TListBox& list)
        : entry_(entry), list_(list) {}
    void ClearList() override { list_.Items().Clear(); }
    [[nodiscard]] std::string EntryText() const override { return entry_.Text(); }
    void AppendLine(std::string_view line) override { list_.Items().Add(line); }

private:
    // References only: the form's controls must outlive this object, which lives for one click.
    const toolkit::TEdit& entry_;
    toolkit::TListBox& list_;
};

}  // namespace

void Tf_teiler::b_berechnenClick(toolkit::TObject* /*Sender*/) {
    // Both pointers start as null in the form and must be set before a click arrives.
    WindowControls controls(*e_zahl, *lb_teiler);
    listing::ListDivisors(controls);
}
