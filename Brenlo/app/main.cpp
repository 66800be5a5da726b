#include <string>
#include <vector>

#include "Brenlo/app/BrowserEntry.h"
#include "Brenlo/app/BrenloApp.h"
#include "Brenlo/platform/SoftwareRendering.h"
#include "Brenlo/platform/StartupMarks.h"

int main(int argc, char** argv) {
    brenlo::startupMark("main");
    std::vector<std::string> arguments(argv, argv + argc);
    if (auto status = brenlo::BrowserEntry::main(arguments)) return *status;
    // Before GTK opens the display: the renderer is picked when the first window is made.
    brenlo::softwareRendering::choose();
    brenlo::BrenloApp app(arguments);
    return app.run();
}
