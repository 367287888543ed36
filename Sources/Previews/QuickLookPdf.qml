// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Pdf
import Qivo.Previews

// A PDF document of the Quick Look view, each page fitted whole, scrolling.
PdfScrollablePageView {
    id: pdfPages
    required property QuickLookCoordinator coordinator
    property color accent
    objectName: "quickLookPdf"
    clip: true
    // A page fits the view whole, as the card grows too.
    function fit() {
        if (pdfPages.document.status === PdfDocument.Ready)
            pdfPages.scaleToPage(pdfPages.width, pdfPages.height)
    }
    onWidthChanged: pdfPages.fit()
    onHeightChanged: pdfPages.fit()
    document: PdfDocument {
        source: pdfPages.coordinator.shownUrl
        onStatusChanged: pdfPages.fit()
    }
}
