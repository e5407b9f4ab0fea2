list(APPEND TARVO_APP_SOURCES
    Fonts.cpp Fonts.h
    MessageBox.cpp MessageBox.h
    PopupMenu.cpp PopupMenu.h
    Program.cpp Program.h
    SettingsTree.cpp SettingsTree.h
    Style.cpp Style.h
    TARVO.cpp TARVO.h
    TARVODlg.cpp TARVODlg.h
    TerminationSignals.cpp TerminationSignals.h
)
# The history window of the hardware monitor.
list(APPEND TARVO_APP_SOURCES
    HistoryPlot.cpp HistoryPlot.h
    HistoryWnd.cpp HistoryWnd.h
)
