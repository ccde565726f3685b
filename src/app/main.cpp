// Start-up of "Teiler einer Zahl". The windowing system is the back end
// linked into this program.
#include "application.hpp"
#include "u_teiler.hpp"

using toolkit::Application;

int main() {
    try {
        toolkit::RequireDerivedFormResource = true;
        Application.Scaled = true;
        Application.Initialize();
        Application.CreateForm(f_teiler);
        Application.Run();
    } catch (const std::exception& e) {
        // Only a faulty build gets here (a missing or broken window description).
        Application.ShowException(e.what());
        return 1;
    }
    return 0;
}
