/*
 * Starts the GTK application and gives it a window for each activation or request to open files.
 * Both signals run the same lambda.
 */
#include <adwaita.h>
#include <gtkmm.h>

#include "BuildConfig.h"

int main(int argc, char** argv) {
    auto app = Gtk::Application::create(brenlo::build::appID, Gio::Application::Flags::HANDLES_OPEN);
    app->signal_startup().connect([] { adw_init(); });
    auto open = [app] {
        auto* window = new Gtk::ApplicationWindow();
        window->set_default_size(1180, 780);
        window->set_size_request(780, 510);
        window->set_title("Start Page");
        app->add_window(*window);
        // The window is a plain allocation that nothing here keeps, so hiding it is what frees it.
        window->signal_hide().connect([window] { delete window; });
        window->present();
    };
    app->signal_activate().connect(open);
    app->signal_open().connect([open](const Gio::Application::type_vec_files&, const Glib::ustring&) { open(); });
    return app->run(argc, argv);
}
