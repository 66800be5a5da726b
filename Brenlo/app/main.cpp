#include <string>
#include <vector>

#include "Brenlo/app/BrowserEntry.h"
#include "Brenlo/app/BrenloApp.h"
#include "Brenlo/platform/StartupMarks.h"

int main(int argc, char** argv) {
    brenlo::startupMark("main");
    std::vector<std::string> arguments(argv, argv + argc);
    if (auto status = brenlo::BrowserEntry::main(arguments)) return *status;
    brenlo::BrenloApp app(arguments);
    return app.run();
}
