#!/usr/bin/python3
"""The Word export's peer: builds the same daily report (bench/export_sample_report.json, a class
of 30 children) with python-docx, from the same template and the same configs/config_word.json,
paragraph for paragraph and run for run as export_report_to_word writes it, and times it.

  export_docx_python.py                    times the peer alone
  export_docx_python.py --ours BENCH       also runs BM_ExportWord of BENCH (report_data_bench)
                                           and prints both medians and their ratio
  export_docx_python.py --write PATH       writes one document to PATH (the test compares it
                                           with ours)
"""
import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from docx import Document
from docx.enum.text import WD_ALIGN_PARAGRAPH, WD_BREAK
from docx.oxml.ns import qn
from docx.shared import Pt, RGBColor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "bench", "export_sample_report.json")
TARGET_RATIO = 20.0

CHILD_FALLBACK_TITLES = {
    "learning_highlights": "Learning & Highlights",
    "social_emotional_wellness": "Social-Emotional & Wellness",
    "other_notes": "Other Notes",
}
POO_COUNTS = {"1 time", "2 times", "3 times", "4 times", "5 times", "more than 5 times"}


def load_json(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        return json.load(f)


class Setup:
    """What a run reads once: the report, the Word configuration, the step titles."""

    def __init__(self):
        with open(SAMPLE, encoding="utf-8") as f:
            self.report = json.load(f)
        self.config = load_json("configs/config_word.json")
        self.template = os.path.join(ROOT, self.config["paths"]["template_path"])
        steps = load_json("configs/config_content.json")["steps"]
        self.common_steps = [(s["step_id"], s["title"]) for s in steps
                             if s.get("category") == "common"]
        self.child_titles = dict(CHILD_FALLBACK_TITLES)
        for s in steps:
            if s.get("category") != "common" and s["step_id"] in self.child_titles:
                self.child_titles[s["step_id"]] = s["title"]
        self.styles = {name: self.style(name) for name in (
            "title_style", "child_name_style", "content_heading_style", "content_body_style",
            "class_style", "teacher_style")}

    def style(self, name):
        s = dict(self.config[name])
        s.setdefault("line_spacing", self.config.get("line_spacing", {}).get("multiple", 1.5))
        if name in ("class_style", "teacher_style"):
            s["east_asia"] = s["font_name"]
            s["alignment"] = "left"
        return s


def format_run(run, style):
    font = run.font
    font.name = style["font_name"]
    font.bold = bool(style["bold"])
    font.size = Pt(style["font_size_pt"])
    font.color.rgb = RGBColor.from_string(style["color"])
    run._element.get_or_add_rPr().get_or_add_rFonts().set(qn("w:eastAsia"), style["east_asia"])


def apply_style(paragraph, style):
    if not paragraph.runs:
        return
    for run in paragraph.runs:
        format_run(run, style)
    paragraph.alignment = (WD_ALIGN_PARAGRAPH.CENTER if style.get("alignment") == "center"
                           else WD_ALIGN_PARAGRAPH.LEFT)
    fmt = paragraph.paragraph_format
    fmt.space_before = Pt(style["space_before_pt"])
    fmt.space_after = Pt(style["space_after_pt"])
    fmt.line_spacing = style["line_spacing"]


def add_content(doc, text, style):
    lines = text.replace("\r\n", "\n").split("\n")
    markers = ("\u2022", "-", "*")
    if any(line.strip().startswith(markers) for line in lines):
        for line in lines:
            item = line.strip().lstrip("\u2022-* \t")
            if item:
                apply_style(doc.add_paragraph(item, style="List Bullet"), style)
        return
    for piece in text.split("\n\n"):
        piece = piece.strip().replace("\n", " ")
        if piece:
            apply_style(doc.add_paragraph(piece), style)


def add_page_break(doc):
    p = doc.add_paragraph()
    p.add_run().add_break(WD_BREAK.PAGE)
    p.paragraph_format.space_after = Pt(0)


def care_lines(child):
    lunch = child["care_lunch_amount"].strip()
    nap = child["care_nap_duration"].strip()
    poo = child["care_poo_count"].strip()
    lunch = "Had extra lunch." if lunch == "extra" else "Ate %s meal." % lunch if lunch else ""
    nap = nap if not nap or nap.endswith((".", "!", "?")) else nap + "."
    poo = poo.lower() + "." if poo.lower() in POO_COUNTS else poo
    return ["Lunch: " + lunch, "Nap: " + nap, "Poo: " + poo]


def build(path, setup):
    config, styles, report = setup.config, setup.styles, setup.report
    common = report["common"]
    doc = Document(setup.template)

    defaults = config["font"]["default"]
    for name in ("Normal", "List Bullet"):
        style = doc.styles[name]
        style.font.name = defaults["name"]
        style.font.size = Pt(defaults["size_pt"])
        style.font.color.rgb = RGBColor.from_string(defaults["color"])
        style.element.get_or_add_rPr().get_or_add_rFonts().set(qn("w:eastAsia"),
                                                               defaults["east_asia"])
        style.paragraph_format.line_spacing = config["line_spacing"]["multiple"]

    body = doc.element.body
    for p in list(body.iterchildren(qn("w:p"))):
        if "".join(p.itertext()).strip():
            break
        body.remove(p)

    # The common page.
    doc.add_paragraph().paragraph_format.space_after = Pt(12)
    date = datetime.datetime.strptime(common["report_date"], "%Y-%m-%d").strftime("%m/%d/%Y")
    labels = config["labels"]
    apply_style(doc.add_paragraph(labels["title_format"].replace("{date}", date)),
                styles["title_style"])
    apply_style(doc.add_paragraph(labels["class_prefix"] + common["class_name"]),
                styles["class_style"])
    apply_style(doc.add_paragraph(labels["teacher_prefix"] + common["teacher_name"]),
                styles["teacher_style"])
    doc.add_paragraph().paragraph_format.space_after = Pt(
        config["spacing"]["teacher_content_gap_pt"])
    for step_id, title in setup.common_steps:
        text = common.get(step_id, "")
        if text.strip():
            apply_style(doc.add_paragraph(title), styles["content_heading_style"])
            add_content(doc, text, styles["content_body_style"])

    # One page per child.
    heading, body_style = styles["content_heading_style"], styles["content_body_style"]
    for i, child in enumerate(report["children"]):
        add_page_break(doc)
        doc.add_paragraph().paragraph_format.space_after = Pt(12)
        apply_style(doc.add_paragraph(child["name"]), styles["child_name_style"])
        for key in ("learning_highlights", "social_emotional_wellness", "_daily_cares",
                    "other_notes"):
            if key == "_daily_cares":
                apply_style(doc.add_paragraph("Daily Cares"), heading)
                for line in care_lines(child):
                    apply_style(doc.add_paragraph(line), body_style)
                continue
            text = child.get(key, "")
            if text.strip():
                apply_style(doc.add_paragraph(setup.child_titles[key]), heading)
                add_content(doc, text, body_style)
    doc.save(path)


def time_peer(setup, runs=15):
    times = []
    with tempfile.TemporaryDirectory() as folder:
        build(os.path.join(folder, "warm.docx"), setup)
        for n in range(runs):
            start = time.perf_counter()
            build(os.path.join(folder, "r%d.docx" % n), setup)
            times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def time_ours(bench):
    out = subprocess.run([bench, "--benchmark_filter=BM_ExportWord$",
                          "--benchmark_repetitions=5", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            return b["real_time"] * scale
    raise RuntimeError("no median in the output of " + bench)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--write", help="write one document to this path and stop")
    parser.add_argument("--ours", help="report_data_bench, whose BM_ExportWord is compared")
    args = parser.parse_args()
    setup = Setup()
    if args.write:
        build(args.write, setup)
        return 0
    peer = time_peer(setup)
    print("python-docx, 30 children: %.1f ms per document (median)" % peer)
    if args.ours:
        ours = time_ours(args.ours)
        ratio = peer / ours
        print("export_report_to_word, 30 children: %.2f ms per document (median)" % ours)
        print("ratio: %.1fx faster than python-docx (target >= %.0fx: %s)"
              % (ratio, TARGET_RATIO, "met" if ratio >= TARGET_RATIO else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
