// The application object: start-up, the event loop, the forms it owns, and
// the report of errors that escape an event handler.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend.hpp"
#include "form.hpp"

namespace toolkit {

// When true, creating a form whose class has no layout description is an error.
inline bool RequireDerivedFormResource = false;

// Raised when a form class has no layout description.
class EResNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Scale forms from 96 dpi to the screen's resolution; set before Initialize.
    bool Scaled = false;
    // What --version shows, and the sentence --help starts with; set before Initialize.
    std::string Version;
    std::string Summary;

    // Readies the windowing system, as for a program started without arguments.
    void Initialize();
    // Reads the command line (main's argc and argv) first (command_line.hpp),
    // before any window exists: the help, the version and a wrong argument are
    // told and end the process with exit status 0 or 2, and where the
    // windowing system cannot open a window the process ends with status 1.
    // Otherwise readies the windowing system with its own options.
    void Initialize(int argc, char** argv);

    // Creates a form of class Form from the description named after the class
    // in upper case (Tf_main: TF_MAIN), stores it in `reference`, and makes the
    // first form created the main form.
    template <class Form>
    void CreateForm(Form*& reference) {
        auto form = std::make_unique<Form>();
        LoadFormResource(*form, Form::Class());
        reference = form.get();
        Adopt(std::move(form));
    }

    // Shows the main form and runs the event loop until Terminate; then
    // destroys the forms and closes the windowing system (Shutdown).
    void Run();
    void Shutdown();
    void Terminate();

    [[nodiscard]] TForm* MainForm() const { return mainForm_; }
    // The program file's name without its extension.
    [[nodiscard]] std::string Title() const;

    // Shows the error dialog for this message: OK goes on, Abort ends the process with exit code 0.
    void ShowException(std::string_view message);
    void HandleException(const std::exception_ptr& error) noexcept;

    // Destroys a form this object owns (the main form included).
    void DestroyForm(TForm* form);

    [[nodiscard]] backend::Backend& Platform();
    void FormClosed(TForm& form);

private:
    void LoadFormResource(TForm& form, const FormClass& formClass);
    void Adopt(std::unique_ptr<TForm> form);

    std::unique_ptr<backend::Backend> backend_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

extern TApplication Application;

// The text of the error dialog for a message, its lines broken by LF alone:
// the message's own line breaks (a pasted entry may bring CR LF or CR) too,
// so that one message gives one text, which each back end shows in its
// platform's form.
std::string ErrorDialogText(std::string_view message);

// A file name without its folder and last extension: "C:\\x\\teiler.exe" gives "teiler".
std::string ProgramTitle(std::string_view path);

}  // namespace toolkit
