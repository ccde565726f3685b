// Start-up of "Teiler einer Zahl". The windowing system is the back end
// linked into this program.
#include "application.hpp"
#include "u_teiler.hpp"

using toolkit::Application;

int main(int argc, char* argv[]) {
    try {
        toolkit::RequireDerivedFormResource = true;
        Application.Scaled = true;
        Application.Version = TEILER_VERSION;
        Application.Summary =
            "Lists every divisor of a whole number in the window \"Teiler einer Zahl\".";
        // The help, the version, a wrong argument and a start where no window
        // can be opened end the program here, before any window is made.
        Application.Initialize(argc, argv);
        Application.CreateForm(f_teiler);
        Application.Run();
    } catch (const std::exception& e) {
        // Only a faulty build gets here (a missing or broken window description).
        Application.ShowException(e.what());
        return 1;
    }
    return 0;
}
