#!/usr/bin/python3
"""Builds the same 30-child daily report with python-docx and times it, for comparison with
BM_ExportWord in report_data_bench (run both side by side: make bench)."""
import tempfile
import time

from docx import Document
from docx.enum.text import WD_BREAK
from docx.shared import Pt


def build(path):
    doc = Document()
    title = doc.add_paragraph()
    run = title.add_run("Daily Report (01/15/2025)")
    run.bold = True
    run.font.size = Pt(20)
    doc.add_paragraph("Class: Maple Room")
    doc.add_paragraph("Teacher: Ms. Alder")
    doc.add_paragraph("Classroom Highlights").runs[0].bold = True
    doc.add_paragraph("The class built a long bridge of blocks together. Everyone took turns and "
                      "cheered when it held a toy car.")
    for item in ("Circle Time songs", "Practical Life pouring", "Garden walk",
                 "Lunch: rice and vegetables", "Snack: apple slices"):
        doc.add_paragraph(item, style="List Bullet")
    for i in range(30):
        doc.paragraphs[-1].add_run().add_break(WD_BREAK.PAGE)
        name = doc.add_paragraph()
        r = name.add_run("Child %d" % (i + 1))
        r.bold = True
        r.font.size = Pt(16)
        doc.add_paragraph("Daily Cares").runs[0].bold = True
        doc.add_paragraph("Lunch: ate all of the lunch.", style="List Bullet")
        doc.add_paragraph("Nap: slept for 1 hr 30 min.", style="List Bullet")
        doc.add_paragraph("Poo: 1 time.", style="List Bullet")
        doc.add_paragraph("Learning & Highlights").runs[0].bold = True
        doc.add_paragraph("Worked with the pink tower for a long time and counted every cube. "
                          "Showed a friend how to carry it carefully.")
        doc.add_paragraph("Social-Emotional & Wellness").runs[0].bold = True
        doc.add_paragraph("Shared the watering can and said thank you. Calm and happy all day.")
        doc.add_paragraph("Other Notes").runs[0].bold = True
        doc.add_paragraph("Needs a spare pair of socks", style="List Bullet")
        doc.add_paragraph("Brought a book to share", style="List Bullet")
    doc.save(path)


def main():
    runs = 10
    with tempfile.TemporaryDirectory() as folder:
        build(folder + "/warm.docx")
        start = time.perf_counter()
        for n in range(runs):
            build("%s/r%d.docx" % (folder, n))
        elapsed = (time.perf_counter() - start) / runs
    print("python-docx, 30 children: %.1f ms per document" % (elapsed * 1000))


if __name__ == "__main__":
    main()
