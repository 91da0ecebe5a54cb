// The baseline of the start-up benchmark: a bare WebKitGTK window that paints a static page, with nothing
// of the application around it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body style=\"margin:0;background:#f7f7f5;font:14px sans-serif\">"
                              "<div style=\"width:264px;height:100vh;background:#efefec;float:left\"><p>NUV Davo</p></div>"
                              "<p style=\"padding:200px\">正在打开本地知识库…</p></body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
