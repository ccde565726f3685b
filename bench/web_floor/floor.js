/* eslint-env browser */
// The floor's one action: Berechnen lists the divisors of the entry's
// number, read as a plain decimal number and cut to its low 16 bits, found
// by trying every candidate from 1 to the number, one line "position.
// divisor" each. Close ends the page's window. The button takes clicks once
// this script has run.
(function () {
  "use strict";

  var entry = document.getElementById("e_zahl");
  var list = document.getElementById("lb_teiler");
  var compute = document.getElementById("b_berechnen");

  compute.addEventListener("click", function () {
    var number = parseInt(entry.value, 10) & 0xffff;
    var lines = [];
    for (var divisor = 1; divisor <= number; divisor++) {
      if (number % divisor === 0) {
        var line = document.createElement("div");
        line.setAttribute("role", "option");
        line.textContent = lines.length + 1 + ". " + divisor;
        lines.push(line);
      }
    }
    list.replaceChildren.apply(list, lines);
  });

  document.getElementById("BitBtn1").addEventListener("click", function () {
    document.getElementById("f_teiler").remove();
    document.body.textContent = "Teiler einer Zahl ist beendet.";
  });

  compute.disabled = false;
})();
