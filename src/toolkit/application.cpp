#include "application.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "command_line.hpp"
#include "dispatch.hpp"

namespace toolkit {

TApplication Application;

TApplication::TApplication() = default;

TApplication::~TApplication() {
    // Static destruction is too late to take down a windowing system (its own
    // globals may be gone already); Run and the tests shut down in time. What
    // is left here is released to the operating system with the process.
    if (backend_) {
        for (auto& form : forms_) {
            static_cast<void>(form.release());
        }
        static_cast<void>(backend_.release());
    }
}

void TApplication::Shutdown() {
    // Forms and their windows go before the windowing system they live in.
    forms_.clear();
    mainForm_ = nullptr;
    backend_.reset();
}

void TApplication::Initialize() {
    if (backend_) {
        return;
    }
    backend_ = backend::CreateBackend();
    backend_->Initialize(Scaled, {});
}

void TApplication::Initialize(int argc, char** argv) {
    if (backend_) {
        return;
    }
    backend_ = backend::CreateBackend();
    const StartDecision decision =
        ReadCommandLine(backend_->ReadCommandLine(argc, argv), {Title(), Version, Summary});
    if (!decision.start) {
        backend_->Tell(Title(), decision.text, decision.error);
        backend_.reset();  // nothing of the windowing system has started yet
        std::exit(decision.exitStatus);
    }
    backend_->Initialize(Scaled, decision.platformArguments);
}

backend::Backend& TApplication::Platform() {
    if (!backend_) {
        throw std::logic_error("Application.Initialize must run before forms are created");
    }
    return *backend_;
}

std::string ProgramTitle(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return std::string(name);
}

std::string TApplication::Title() const {
    return backend_ ? ProgramTitle(backend_->ProgramPath()) : std::string();
}

void TApplication::LoadFormResource(TForm& form, const FormClass& formClass) {
    std::string resource = formClass.Name();
    std::transform(resource.begin(), resource.end(), resource.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    const auto text = Platform().ReadResource(resource);
    if (!text) {
        if (RequireDerivedFormResource) {
            throw EResNotFound(
                "Form resource " + formClass.Name() +
                " not found. For resourceless forms CreateNew constructor must be used."
                " See the global variable RequireDerivedFormResource.");
        }
        return;
    }
    form.LoadLayout(formClass, resource, *text);
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    if (mainForm_ == nullptr) {
        mainForm_ = form.get();
    }
    forms_.push_back(std::move(form));
}

void TApplication::DestroyForm(TForm* form) {
    if (form == mainForm_) {
        mainForm_ = nullptr;
    }
    std::erase_if(forms_, [form](const auto& owned) { return owned.get() == form; });
}

void TApplication::Run() {
    if (mainForm_ == nullptr) {
        return;
    }
    mainForm_->Show();
    Platform().RunLoop();
    Shutdown();
}

void TApplication::Terminate() {
    if (backend_) {
        backend_->QuitLoop();
    }
}

void TApplication::FormClosed(TForm& form) {
    if (&form == mainForm_) {
        Terminate();
    }
}

namespace {

// The text with every line break (CR LF, a CR alone, LF) written as LF.
std::string LineBreaksAsLf(std::string_view text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            lines += text[i];
        } else if (i + 1 == text.size() || text[i + 1] != '\n') {
            lines += '\n';  // a CR alone breaks the line, as CR LF and LF do
        }
    }
    return lines;
}

}  // namespace

std::string ErrorDialogText(std::string_view message) {
    std::string text = LineBreaksAsLf(message);
    if (!text.empty() && text.back() != '.') {
        text += '.';
    }
    return text + "\n\nPress " + std::string(backend::kOkCaption) +
           " to ignore and risk data corruption.\nPress " + std::string(backend::kAbortCaption) +
           " to kill the program.";
}

void TApplication::ShowException(std::string_view message) {
    if (Platform().ShowErrorDialog(Title(), ErrorDialogText(message)) ==
        backend::DialogAnswer::Abort) {
        std::_Exit(0);  // at once: no further messages, no clean-up
    }
}

void TApplication::HandleException(const std::exception_ptr& error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ShowException(e.what());
        } catch (...) {
            ShowException("Unknown error");
        }
    } catch (...) {
        // The report itself failed (no memory for the text, say): nothing more can be shown.
    }
}

void ReportEscapedError(const std::exception_ptr& error) noexcept {
    Application.HandleException(error);
}

namespace backend {

void CannotOpenWindow(std::string_view reason, std::string_view details) {
    std::string text =
        Application.Title() + ": cannot open a window: " + std::string(reason) + '\n';
    text += details;
    if (!details.empty() && details.back() != '\n') {
        text += '\n';
    }
    Application.Platform().Tell(Application.Title(), text, true);
    // At once: the windowing system is half started, and its clean-up is not to be trusted.
    std::_Exit(kExitCannotOpenWindow);
}

}  // namespace backend

}  // namespace toolkit
