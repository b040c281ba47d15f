// orsk-multipass: the toolkit comes up, then the main window takes over for good.
#include "app/frmMain.h"
#include "platform/QtToolkit.h"

int main(int, char** argv) {
    orsk::QtToolkit toolkit(argv[0]);
    orsk::runViewer(toolkit);
}
