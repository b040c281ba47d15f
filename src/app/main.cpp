// orsk-multipass: the toolkit comes up, then the main window takes over for good.
#include "app/frmMain.h"
#include "platform/QtToolkit.h"

int main(int argc, char** argv) {
    orsk::QtToolkit toolkit(argc, argv);
    orsk::runViewer(toolkit);
}
