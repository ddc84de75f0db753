document.getElementById("app").textContent = "fixture app";
